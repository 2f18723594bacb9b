window.hashed = 1;
