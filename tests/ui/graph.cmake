# The graph: the min/max envelope, the chart and graph panel (synthesised keys and mouse, off
# screen), the PDF graph page, and `kora graph` / `kora export` run as a user would.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
add_executable(test_graph
  ${CMAKE_CURRENT_SOURCE_DIR}/../app/main_qt.cpp
  test_graph_envelope.cpp
  test_chart_units.cpp
  test_graph_build.cpp
  test_graph_interaction.cpp
  test_graph_page.cpp
  test_graph_analysis.cpp
)
target_link_libraries(test_graph PRIVATE kora_graph kora_testsupport Qt6::Test GTest::gtest)
target_include_directories(test_graph PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
if(TARGET kora AND TARGET tqReportExport)
  target_sources(test_graph PRIVATE test_graph_cli.cpp)
  add_dependencies(test_graph kora tqReportExport)
  target_compile_definitions(test_graph PRIVATE KORA_EXE="$<TARGET_FILE:kora>"
                                                KORA_BIN_DIR="$<TARGET_FILE_DIR:tqReportExport>")
endif()
gtest_discover_tests(test_graph DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
