# The search screen.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/search_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/search_screen.cpp
)
