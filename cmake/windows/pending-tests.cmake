# Test programs of the whole-core Windows build that are built and run under Wine only once they pass
# there; until then the Windows stage neither builds nor runs them (rt_test, and the Wine scripts'
# add_test calls, look the name up here). Each line says what fails under Wine.
set(RT_WINDOWS_PENDING_TESTS
    rigtremor_app_test             # 48 of 61 pass; the start-up task never reaches its firmware check
                                   #   under Wine (the Runtime and playback cases time out); no symlinks
)
