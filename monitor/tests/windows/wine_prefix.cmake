# Makes a fresh Wine prefix at $ENV{WINEPREFIX} for one run of the Windows layer check and of
# jobmonitor.exe's whole runs (wine_run_test.cpp).
#   cmake -D WINE64_LOADER=... -D WINESERVER=... -P wine_prefix.cmake
if(EXISTS "$ENV{WINEPREFIX}")
  execute_process(COMMAND "${WINESERVER}" -w)  # the last run's server goes before its prefix
  file(REMOVE_RECURSE "$ENV{WINEPREFIX}")
endif()
execute_process(COMMAND "${WINE64_LOADER}" wineboot --init RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wineboot could not make the prefix $ENV{WINEPREFIX} (status ${status})")
endif()
