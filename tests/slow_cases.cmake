# Read by CTest after the cases GoogleTest lists (TEST_INCLUDE_FILES): the
# cases that wait longest, on the device's specified retries or a held file,
# get their measured seconds as COST, so that a fresh build (which has no
# times of its own yet) starts them first instead of ending on them. A name
# that matches no case sets nothing.
set(kv_slow_cases
  "^kv_tests\\.FaultSweepCancel\\." 41
  "DeviceRefusesEveryOpen$|DeviceNeverOpens$|GivesUpAfterTwentyRefusals|NeverVerified/LoaderNotStarted$" 21
  "HeldOpenJournalIsReported|HolderThatKeepsItGivesTheError|/JournalHeldOpen$" 11
  "^kv_tests\\.ProgressGdi\\.RepaintsKeepTheLiveObjectCountFlat$" 8
  "^kv_tests\\.WedgedCallCancelled\\." 6)
# The cases that read what all tests share run alone and first: the bar's
# pixels off the X screen (beside other tests it failed twice in the suite,
# never alone), and which program is in front, which one wineserver keeps for
# every test (another test's window closing in front handed the foreground to
# the utility while it was to stay behind).
set(kv_alone_cases
  "^kv_tests\\.MainDialogPixels\\.TextOverTheUnfilledBarIsBlue$|^kv_tests\\.MainDialogDesktop\\.AsksTheDesktopInOrderFromTheUiThread/")
foreach(kv_case IN LISTS kv_tests_TESTS)
  if(kv_case MATCHES "^kv_tests\\.Uplink")
    set_tests_properties("${kv_case}" PROPERTIES FIXTURES_REQUIRED kv_pg)
  endif()
  if(kv_case MATCHES "${kv_alone_cases}")
    set_tests_properties("${kv_case}" PROPERTIES RUN_SERIAL ON COST 100)
    continue()
  endif()
  set(kv_rest ${kv_slow_cases})
  while(kv_rest)
    list(POP_FRONT kv_rest kv_pattern kv_cost)
    if(kv_case MATCHES "${kv_pattern}")
      set_tests_properties("${kv_case}" PROPERTIES COST ${kv_cost})
      break()
    endif()
  endwhile()
endforeach()
