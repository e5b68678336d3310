# The test document, the report view and the dialogs around it (library kora_ui). Included from
# CMakeLists.txt beside the graph's graph.cmake, which comes first.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets PrintSupport Pdf PdfWidgets)

add_library(kora_ui STATIC
  DocManager.cpp
  DocText.cpp
  EditDlgs.cpp
  KORADoc.cpp
  KORAView.cpp
  OpenTestDlg.cpp
  OverlayInfoDlg.cpp
  PDFViewer.cpp
  TestListScan.cpp
  WorkingDlg.cpp
)
set_target_properties(kora_ui PROPERTIES AUTOMOC ON)
target_include_directories(kora_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kora_ui PUBLIC kora_app kora_report kora_controls kora_model
                      Qt6::Widgets Qt6::PrintSupport Qt6::Pdf Qt6::PdfWidgets)
if(TARGET kora_graph)
  target_link_libraries(kora_ui PUBLIC kora_graph)
  target_compile_definitions(kora_ui PUBLIC KORA_HAVE_GRAPH=1)
endif()

# The wait dialogs' animation, drawn at build time into the installation folder.
add_executable(kora_make_progress make_progress.cpp)
target_link_libraries(kora_make_progress PRIVATE Qt6::Gui)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/bin/progress.gif
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/bin
  COMMAND kora_make_progress ${PROJECT_BINARY_DIR}/bin/progress.gif
  DEPENDS kora_make_progress
  COMMENT "Drawing progress.gif")
add_custom_target(kora_progress_gif ALL DEPENDS ${PROJECT_BINARY_DIR}/bin/progress.gif)
add_dependencies(kora_ui kora_progress_gif)
