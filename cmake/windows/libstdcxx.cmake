# MinGW-w64's libstdc++ (GCC 12) has no futex on Windows. Its atomic-wait fallback notifies a
# condition variable without holding the mutex the waiter checks under, so a wake-up can be lost and
# the waiter sleeps for ever. std::binary_semaphore sits on it, and std::stop_callback's destructor
# waits on one while another thread runs the callback: every stop-token wait of
# std::condition_variable_any and every jthread stop could hang now and then. The winpthreads
# semaphore is used instead, by every target alike (it changes the types' layout). std::latch,
# std::barrier and std::atomic<T>::wait have no such switch and are not used (docs/conventions.md).
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
