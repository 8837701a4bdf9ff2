# Test programs of the whole-core Windows build that are built and run under Wine only once they pass
# there; until then the Windows stage neither builds nor runs them (rt_test, and the Wine scripts'
# add_test calls, look the name up here). Each line says what fails under Wine.
set(RT_WINDOWS_PENDING_TESTS
    gamelink_iracing_test          # not yet run under Wine
    rigtremor_app_test             # not yet run under Wine
)
