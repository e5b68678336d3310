# Tests of the test document, the report view, the Open Test dialog and the editing dialogs.
add_executable(test_doc
  DocFixtures.cpp
  test_doc.cpp
  test_editdlgs.cpp
  test_opentest.cpp
  test_view.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/main_qt.cpp
)
target_link_libraries(test_doc PRIVATE kora_ui kora_testsupport GTest::gtest)
target_include_directories(test_doc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_doc PRIVATE KORA_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/tools/tqReportExport"
                                           KORA_BIN_DIR="${PROJECT_BINARY_DIR}/bin/")
gtest_discover_tests(test_doc DISCOVERY_TIMEOUT 30 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
