# Test helpers shared by every folder.
#
# Test sources follow one naming rule, which also sets their ctest label:
#   *_test.cpp  -> label "unit"         (no network, no other process)
#   *_itest.cpp -> label "integration"  (talks to the hub stand-in on 127.0.0.1)
#   *_e2e.cpp   -> label "e2e"          (runs a real binary)
# A name ending in _thread_test.cpp also gets the label "thread": those tests run
# again in the ThreadSanitizer build of the engine.
#
# corvane_add_gtests(DIR <dir> LIBS <libs...> [MAIN <target>] [PREFIX <name>]
#                    [ENVIRONMENT <VAR=value...>] [EXTRA_LABELS <labels...>])
# builds one executable per test source found in DIR. Without MAIN the tests use
# GTest::gtest_main.

function(corvane_label_for_source source out_var)
  get_filename_component(name "${source}" NAME_WE)
  if(name MATCHES "_itest$")
    set(${out_var} integration PARENT_SCOPE)
  elseif(name MATCHES "_e2e$")
    set(${out_var} e2e PARENT_SCOPE)
  else()
    set(${out_var} unit PARENT_SCOPE)
  endif()
endfunction()

function(corvane_add_gtests)
  cmake_parse_arguments(ARG "" "DIR;MAIN;PREFIX" "LIBS;ENVIRONMENT;EXTRA_LABELS" ${ARGN})
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
       "${ARG_DIR}/*_test.cpp" "${ARG_DIR}/*_itest.cpp" "${ARG_DIR}/*_e2e.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    set(target "${ARG_PREFIX}${name}")
    add_executable(${target} "${source}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    if(ARG_MAIN)
      target_link_libraries(${target} PRIVATE ${ARG_MAIN})
    else()
      target_link_libraries(${target} PRIVATE GTest::gtest_main)
    endif()
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
    corvane_label_for_source("${source}" label)
    if(name MATCHES "_thread_test$")
      list(APPEND label thread)
    endif()
    # One ctest entry per executable: each test process starts once, which
    # matters under the sanitizers and for the Qt tests.
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      LABELS "${label};${ARG_EXTRA_LABELS}"
      ENVIRONMENT "${ARG_ENVIRONMENT}"
      TIMEOUT 600)
  endforeach()
endfunction()
