#pragma once
// The process's memory allocator policy, set by a program's main before it starts any thread.

namespace corvanite {

// glibc gives threads arenas of their own as they contend, up to eight per core, and each arena
// keeps the memory its threads freed. The patch engine's pool threads each handle megabyte-sized
// chunk buffers, so those arenas were most of an install's peak memory. A few shared arenas keep it
// close to what is in use, at no measurable cost in speed.
void limit_allocator_arenas();

}  // namespace corvanite
