# The README's viewer pictures made by scripts/make-viewer-pictures.sh, one private X server per viewer.
target_link_libraries(${target} PRIVATE Korrin::Viewer)
korrin_test_programs(${target} PROGRAMS Vorlesk Quarrow Brannic)
