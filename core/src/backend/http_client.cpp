#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>

#include "corvanite/backend/http.hpp"
#include "corvanite/c_handle.hpp"
#include "corvanite/text/text_case.hpp"

namespace corvanite::backend {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr long max_redirects = 10;
constexpr Millis idle_poll{1000};
// What an unbounded read reserves at most on the server's word.
constexpr std::uint64_t max_body_reserve = 8 * 1024 * 1024;
// The least room a body without an announced length starts with.
constexpr std::uint64_t min_body_room = 16 * 1024;
// What a request without a total limit must receive within each read limit: were any byte
// enough, a server trickling one now and then could hold it for ever.
constexpr std::uint64_t unlimited_read_progress = 1024;

using UrlHandle = CHandle<CURLU, curl_url_cleanup>;
using HeaderList = CHandle<curl_slist, curl_slist_free_all>;
using CurlText = CHandle<char, curl_free>;
using MultiHandle = CHandle<CURLM, curl_multi_cleanup>;
using EasyHandle = CHandle<CURL, curl_easy_cleanup>;
using ShareHandle = CHandle<CURLSH, curl_share_cleanup>;

// libcurl's process-wide setup, which must come before any other libcurl call. Runs once;
// every caller gets its outcome, a failure included.
Result<void> init_curl_global() {
    // A function-local constant: initialised once, thread-safely, before anyone reads it.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return Error::message(curl_easy_strerror(code));
    return {};
}

std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    const bool got = curl_url_get(url, part, &text, 0) == CURLUE_OK;
    const CurlText owned(text);
    return got && owned ? std::string(owned.get()) : std::string();
}

// A scheme is required, any scheme parses; the error is the parser's own message.
Result<UrlHandle> parse_url(std::string_view text, unsigned int flags) {
    CV_TRY(init_curl_global());
    UrlHandle url(curl_url());
    if (!url) return Error::message("out of memory");
    const std::string copy(text);
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | flags);
    if (rc != CURLUE_OK) return Error::message(curl_url_strerror(rc));
    return url;
}

// The URL of a request: what a URL may not hold unencoded (a blank, a byte above 0x7F) is
// percent-encoded.
Result<UrlHandle> request_url(std::string_view text) {
    auto url = parse_url(text, CURLU_URLENCODE);
    if (!url) return url.error().context("builder error");
    return url;
}

bool has_value_after_colon(std::string_view line) {
    std::size_t colon = line.find(':');
    return line.find_first_not_of(" \t\r\n", colon + 1) != std::string_view::npos;
}

}  // namespace

// One reusable transfer slot: an easy handle and the multi handle that drives it. Connections
// stay cached in the multi handle between uses, so a slot taken by any thread reuses them.
struct Slot {
    MultiHandle multi{curl_multi_init()};
    EasyHandle easy{curl_easy_init()};  // declared last: cleaned up before its multi handle
};

class ConnectionPool {
public:
    static Result<std::shared_ptr<ConnectionPool>> create() {
        if (auto init = init_curl_global(); !init) return std::move(init).error().context("builder error");
        auto pool = std::shared_ptr<ConnectionPool>(new ConnectionPool());
        CURLSH* share = pool->share_.get();
        if (!share) return Error::message("out of memory").context("builder error");
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get());
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return pool;
    }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    std::unique_ptr<Slot> acquire() {
        {
            std::lock_guard lock(idle_mutex_);
            if (!idle_.empty()) {
                auto slot = std::move(idle_.back());
                idle_.pop_back();
                return slot;
            }
        }
        auto slot = std::make_unique<Slot>();
        if (!slot->multi || !slot->easy) return nullptr;
        return slot;
    }

    void release(std::unique_ptr<Slot> slot) {
        curl_easy_reset(slot->easy.get());
        std::lock_guard lock(idle_mutex_);
        idle_.push_back(std::move(slot));
    }

    CURLSH* share() const { return share_.get(); }

private:
    ConnectionPool() : share_(curl_share_init()) {}

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ConnectionPool*>(user)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ConnectionPool*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    // In this order: the idle slots go first, then the share, whose clean-up takes its locks.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    ShareHandle share_;
    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<Slot>> idle_;
};

// Wakes the thread that drives a transfer out of its poll, from any thread.
struct MultiWaker {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
};

// One request in flight, driven on the calling thread. It knows when the final reply head has
// arrived (redirect heads do not count) so that the body can be read, or dropped, later.
class Transfer {
public:
    Transfer(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Slot> slot, const HttpSettings& settings,
             const HttpRequest& request, UrlHandle url, std::string url_text, std::stop_token stop)
        : pool_(std::move(pool)),
          slot_(std::move(slot)),
          read_limit_(settings.read_limit),
          read_progress_(request.total_limit() || settings.total_limit ? 1 : unlimited_read_progress),
          url_(std::move(url)),
          url_text_(std::move(url_text)),
          stop_(std::move(stop)),
          on_stop_(std::in_place, stop_, MultiWaker{slot_->multi.get()}) {}

    ~Transfer() {
        on_stop_.reset();  // no wake-up may reach the slot once another transfer has it
        // Removing an unfinished transfer closes its connection.
        if (added_) curl_multi_remove_handle(multi(), easy());
        pool_->release(std::move(slot_));
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Result<void> start(const HttpSettings& settings, const HttpRequest& request) {
        CURL* easy = this->easy();
        const char* protocols = request.is_https_only() ? "https" : "http,https";
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share());
        curl_easy_setopt(easy, CURLOPT_CURLU, url_.get());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_.data());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        if (settings.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent->c_str());
        if (settings.connect_limit) {
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit->count()));
        }
        if (const auto total = request.total_limit() ? request.total_limit() : settings.total_limit) {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
        }
        if (!add_headers(request)) return Error::message("out of memory").context("builder error");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
        if (request.method() == "POST") {
            body_out_ = request.body().value_or(std::string());
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_out_.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_out_.size()));
        }
        restart_read_wait();
        if (curl_multi_add_handle(multi(), easy) != CURLM_OK) {
            return Error::message("could not start the transfer").context(sending_error_text());
        }
        added_ = true;
        return {};
    }

    // Drives the transfer until the final reply head has arrived (or the transfer has ended).
    Result<void> await_head() {
        drive(true);
        if (head_final_) return {};
        return failure();
    }

    Result<Bytes> read_body(std::uint64_t max_bytes, std::optional<std::string> too_long) {
        reading_ = true;
        max_body_ = max_bytes;
        too_long_text_ = std::move(too_long);
        // The announced length, or what came with the head, may already be too much.
        const std::optional<std::uint64_t> announced = announced_length();
        if (body_.size() > max_body_ || (announced && *announced > max_body_)) {
            body_too_long_ = true;
            return failure();
        }
        try {
            reserve_for_body();
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            return failure();
        }
        restart_read_wait();
        drive(false);
        if (result_ != CURLE_OK) return failure();
        return std::move(body_);
    }

    Result<void> read_body_into(const BodySink& sink) {
        reading_ = true;
        // What came with the head goes first, in the pieces it came in; from then on each piece
        // goes straight through.
        std::size_t at = 0;
        for (std::size_t length : early_pieces_) {
            CV_TRY(sink(ByteView(body_).subspan(at, length)));
            at += length;
        }
        Bytes().swap(body_);
        sink_ = &sink;
        restart_read_wait();
        drive(false);
        if (result_ != CURLE_OK) return failure();
        return {};
    }

    long status() const { return status_; }
    const std::string& final_url() const { return final_url_; }
    std::optional<std::uint64_t> announced_length() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }

private:
    CURL* easy() const { return slot_->easy.get(); }
    CURLM* multi() const { return slot_->multi.get(); }

    bool add_headers(const HttpRequest& request) {
        auto append = [this](const std::string& line) {
            curl_slist* next = curl_slist_append(headers_.get(), line.c_str());
            if (next == nullptr) return false;
            headers_.release();
            headers_.reset(next);
            return true;
        };
        for (const auto& [name, value] : request.headers()) {
            if (!append(name + ": " + value)) return false;
        }
        if (request.method() == "POST") {
            // No 100-continue round trip; no form content type on a POST without a JSON body.
            if (!append("Expect:")) return false;
            if (!request.body() && !append("Content-Type:")) return false;
        }
        return true;
    }

    void drive(bool until_head) {
        while (!done_ && !(until_head && head_final_)) {
            if (stop_.stop_requested()) {
                stopped_ = true;
                finish(CURLE_ABORTED_BY_CALLBACK);
                break;
            }
            int running = 0;
            CURLMcode code = curl_multi_perform(multi(), &running);
            if (code != CURLM_OK) {
                finish(CURLE_OUT_OF_MEMORY);
                break;
            }
            collect_result();
            if (done_ || (until_head && head_final_)) break;
            Millis wait = idle_poll;
            if (read_limit_) {
                auto idle = std::chrono::duration_cast<Millis>(SteadyClock::now() - last_activity_);
                if (idle >= *read_limit_) {
                    read_timed_out_ = true;
                    finish(CURLE_OPERATION_TIMEDOUT);
                    break;
                }
                wait = std::min(wait, *read_limit_ - idle);
            }
            curl_multi_poll(multi(), nullptr, 0, static_cast<int>(std::max<Millis::rep>(wait.count(), 1)), nullptr);
        }
    }

    void collect_result() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy()) {
                finish(msg->data.result);
                if (result_ == CURLE_OK && !head_final_) mark_final_head();
            }
        }
    }

    void finish(CURLcode result) {
        done_ = true;
        result_ = result;
    }

    std::string current_url() const {
        char* effective = nullptr;
        curl_easy_getinfo(easy(), CURLINFO_EFFECTIVE_URL, &effective);
        if (effective != nullptr && *effective != '\0') return effective;
        return url_text_;
    }

    std::string sending_error_text() const { return "error sending request for url (" + current_url() + ")"; }

    Error failure() const {
        if (stopped_) return Error::cancelled();
        if (sink_error_) return *sink_error_;
        if (body_too_long_ && too_long_text_) return Error::message(*too_long_text_);
        if (body_too_long_) {
            return Error::message("the body is longer than " + std::to_string(max_body_) + " bytes")
                .context("request or response body error");
        }
        if (out_of_memory_) return Error::message("out of memory").context("request or response body error");
        Error cause = (read_timed_out_ || result_ == CURLE_OPERATION_TIMEDOUT)
                          ? Error::timed_out()
                          : Error::message(error_text_[0] != '\0' ? std::string(error_text_.data())
                                                                  : std::string(curl_easy_strerror(result_)));
        if (head_final_) return cause.context("request or response body error");
        if (result_ == CURLE_TOO_MANY_REDIRECTS) {
            return cause.context("error following redirect for url (" + current_url() + ")");
        }
        return cause.context(sending_error_text());
    }

    void mark_final_head() {
        head_final_ = true;
        curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status_);
        final_url_ = current_url();
    }

    void header_line(std::string_view line) {
        if (head_final_) return;  // trailers
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &code);
            bool followed = code >= 300 && code < 400 && redirect_seen_;
            redirect_seen_ = false;
            restart_read_wait();
            // Informational heads and redirect heads are followed by another head.
            if (code >= 200 && !followed) mark_final_head();
            return;
        }
        if (ascii_starts_with_no_case(line, "location:") && has_value_after_colon(line)) redirect_seen_ = true;
    }

    // No exception may cross libcurl: a failure here ends the transfer instead.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        try {
            self->header_line(std::string_view(data, size * count));
        } catch (...) {  // only allocation can throw here
            self->out_of_memory_ = true;
            return 0;
        }
        return size * count;
    }

    // The read limit's wait starts now.
    void restart_read_wait() {
        last_activity_ = SteadyClock::now();
        arrived_since_restart_ = 0;
    }

    // Data arrived: the wait starts over once enough has come since it last started.
    void count_arrival(std::size_t length) {
        arrived_since_restart_ += length;
        if (arrived_since_restart_ >= read_progress_) restart_read_wait();
    }

    // Room for the whole body at once when its length is announced, so that it is never copied
    // as the buffer grows: a growing buffer holds its old and its new copy at the same time. The
    // announced length is only the server's word, so no more than the caller's bound is taken on
    // it, and with no bound no more than `max_body_reserve`. Pages of the reserve that no byte
    // reaches are never touched and cost no memory.
    void reserve_for_body() {
        const std::optional<std::uint64_t> announced = announced_length();
        if (!announced) return;
        const bool bounded = max_body_ != std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t cap = bounded ? max_body_ : max_body_reserve;
        body_.reserve(static_cast<std::size_t>(std::min(*announced, cap)));
    }

    // Room for `length` more bytes: doubled as the body outgrows it, never past the bound, so
    // that a body without a length takes address space of the order of what it has sent. The
    // caller has checked that the bytes fit within the bound.
    void make_room(std::size_t length) {
        const std::uint64_t needed = body_.size() + length;
        if (needed <= body_.capacity()) return;
        const std::uint64_t doubled = std::max<std::uint64_t>({needed, 2 * body_.capacity(), min_body_room});
        body_.reserve(static_cast<std::size_t>(std::min(doubled, max_body_)));
    }

    // Returning less than it was given makes libcurl end the transfer (and drop its connection).
    size_t take_body(const char* data, size_t length) {
        if (!head_final_) mark_final_head();
        if (sink_ != nullptr) return pass_body(data, length);
        if (length > max_body_ - body_.size()) {
            body_too_long_ = true;
            return 0;
        }
        if (body_.capacity() == 0) reserve_for_body();
        make_room(length);
        // As bytes, so the copy is one memmove rather than a conversion per character.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        body_.insert(body_.end(), bytes, bytes + length);
        if (!reading_) early_pieces_.push_back(length);
        count_arrival(length);
        return length;
    }

    size_t pass_body(const char* data, size_t length) {
        auto passed = (*sink_)(ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
        if (!passed) {
            sink_error_ = std::move(passed).error();
            return 0;
        }
        count_arrival(length);
        return length;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        try {
            return self->take_body(data, size * count);
        } catch (...) {  // only allocation can throw here
            self->out_of_memory_ = true;
            return 0;
        }
    }

    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Slot> slot_;
    std::optional<Millis> read_limit_;
    const std::uint64_t read_progress_;  // bytes that start the read limit's wait over
    std::uint64_t arrived_since_restart_ = 0;
    UrlHandle url_;
    std::string url_text_;
    HeaderList headers_;
    std::string body_out_;
    std::array<char, CURL_ERROR_SIZE> error_text_{};
    bool added_ = false;
    bool done_ = false;
    bool head_final_ = false;
    bool redirect_seen_ = false;
    bool read_timed_out_ = false;
    bool stopped_ = false;
    bool body_too_long_ = false;
    bool out_of_memory_ = false;
    std::uint64_t max_body_ = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::string> too_long_text_;
    bool reading_ = false;                   // a read of the body has begun
    std::vector<std::size_t> early_pieces_;  // the lengths of what came before it
    const BodySink* sink_ = nullptr;         // set: the body goes there, none of it is kept
    std::optional<Error> sink_error_;
    CURLcode result_ = CURLE_OK;
    long status_ = 0;
    std::string final_url_;
    Bytes body_;
    SteadyClock::time_point last_activity_;
    std::stop_token stop_;
    // Last: unregistered before anything the wake-up touches goes away.
    std::optional<std::stop_callback<MultiWaker>> on_stop_;
};

HttpReply::HttpReply(std::unique_ptr<Transfer> transfer)
    : status_(transfer->status()),
      final_url_(transfer->final_url()),
      announced_length_(transfer->announced_length()),
      transfer_(std::move(transfer)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

Result<Bytes> HttpReply::read_body(std::uint64_t max_bytes, std::optional<std::string> too_long) {
    if (!transfer_) return Error::message("the body was already read").context("request or response body error");
    auto transfer = std::move(transfer_);
    return transfer->read_body(max_bytes, std::move(too_long));
}

Result<void> HttpReply::read_body_into(const BodySink& sink) {
    if (!transfer_) return Error::message("the body was already read").context("request or response body error");
    auto transfer = std::move(transfer_);
    return transfer->read_body_into(sink);
}

HttpClient::HttpClient(HttpSettings settings, std::shared_ptr<ConnectionPool> pool)
    : settings_(std::move(settings)), pool_(std::move(pool)) {}

Result<HttpClient> HttpClient::create(HttpSettings settings) {
    CV_TRY_ASSIGN(auto pool, ConnectionPool::create());
    return HttpClient(std::move(settings), std::move(pool));
}

Result<HttpReply> HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    if (request.failure()) return *request.failure();
    CV_TRY_ASSIGN(UrlHandle url, request_url(request.url()));
    std::string url_text = url_part(url.get(), CURLUPART_URL);
    std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (scheme != "https" && (scheme != "http" || request.is_https_only())) {
        return Error::message("URL scheme is not allowed").context("builder error for url (" + url_text + ")");
    }
    auto slot = pool_->acquire();
    if (!slot) {
        return Error::message("out of memory").context("error sending request for url (" + url_text + ")");
    }
    auto transfer = std::make_unique<Transfer>(pool_, std::move(slot), settings_, request, std::move(url), url_text,
                                               std::move(stop));
    CV_TRY(transfer->start(settings_, request));
    CV_TRY(transfer->await_head());
    return HttpReply(std::move(transfer));
}

std::string url_path(std::string_view url) {
    auto parsed = request_url(url);
    if (!parsed) return {};
    return url_part(parsed->get(), CURLUPART_PATH);
}

Result<std::string> parse_url_text(std::string_view text) {
    CV_TRY_ASSIGN(UrlHandle url, parse_url(text, 0));
    std::string written = url_part(url.get(), CURLUPART_URL);
    if (written.empty()) return Error::message("the URL cannot be written back");
    return written;
}

}  // namespace corvanite::backend
