# The geodesic viewer's class without a window: it links the GL and GLUT libraries but opens no display.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${target} PRIVATE Korrin::Viewer)
