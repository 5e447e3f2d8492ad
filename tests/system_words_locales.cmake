# Runs `target`'s cases matching `filter` again in a Chinese and a Japanese locale, whose ANSI
# code pages (936, 932) are not UTF-8: Wine takes the code page from LANG, whose locale
# scripts/setup generates. The cases hold the system's messages to the locale's own script.
function(velmora_add_system_words_locale_runs target filter)
  if(NOT VELMORA_WINE_TESTS)
    return()
  endif()
  foreach(run "zh_CN.UTF-8:936" "ja_JP.UTF-8:932")
    string(REPLACE ":" ";" run "${run}")
    list(GET run 0 locale)
    list(GET run 1 code_page)
    add_test(NAME ${target}.${locale} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${target}.${locale} PROPERTIES TIMEOUT 300 LABELS wine
      ENVIRONMENT "LANG=${locale};LC_ALL=${locale};VELMORA_EXPECT_CODE_PAGE=${code_page}")
  endforeach()
endfunction()
