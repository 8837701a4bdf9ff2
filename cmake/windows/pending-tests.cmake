# Test programs of the whole-core Windows build that are built and run under Wine only once they pass
# there; until then the Windows stage neither builds nor runs them (rt_test, and the Wine scripts'
# add_test calls, look the name up here). Each line says what fails under Wine.
set(RT_WINDOWS_PENDING_TESTS
    support_test                   # log lines end in "\r\n"; the line pattern expects "\n"
    telemetry_test                 # a fast-reader float text differs from the codec's ("0.05" read as 0.5)
    telemetry_provider_test        # times out
    board_test                     # times out; a transfer count differs
    shell_test                     # log rotation: "\r\n" line ends, POSIX file modes
    effects_test                   # times out in the thread timer service test
    engine_test                    # times out
    telemetry_watch_wine_shm_test  # the watcher prints no car state of the fake game
)
