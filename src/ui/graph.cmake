# The graph: the chart component over QCustomPlot, the graph panel of the report view, the simple
# graph view, and the graph's part in exports (chart image, PDF graph page appended with qpdf).
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets PrintSupport)
find_package(QCustomPlotQt6 REQUIRED)
find_package(qpdf REQUIRED)

add_library(kora_graph STATIC
  Envelope.cpp
  ChartUnits.cpp
  ChartParts.cpp
  ChartCtrl.cpp
  GraphPanel.cpp
  KORAGraph.cpp
  GraphPage.cpp
  GraphExport.cpp
)
set_target_properties(kora_graph PROPERTIES AUTOMOC ON)
target_include_directories(kora_graph PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kora_graph
  PUBLIC kora_model kora_report kora_analysis kora_analysis_page Qt6::Widgets Qt6::PrintSupport QCustomPlotQt6::QCustomPlotQt6
  PRIVATE qpdf::libqpdf)
# qpdf 11 warns about its pointer holder unless told which form is used.
target_compile_definitions(kora_graph PRIVATE POINTERHOLDER_TRANSITION=4)
