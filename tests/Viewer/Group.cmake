# The framework's tests without a window: they link the GL, GLUT and image libraries but open no display.
target_link_libraries(${target} PRIVATE Korrin::Viewer)
