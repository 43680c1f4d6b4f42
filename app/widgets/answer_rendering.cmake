# Answer rendering in the client: the two answer views (C++ items), the entry
# card and the card grid with its frame pacer. Included by app/CMakeLists.txt
# after the QML module Quillora is defined.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/answer_view.h
  ${CMAKE_CURRENT_LIST_DIR}/answer_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_pacer.h
  ${CMAKE_CURRENT_LIST_DIR}/frame_pacer.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  widgets/EntryCard.qml
  widgets/CardGrid.qml
  widgets/AnswerContextMenu.qml
)
target_link_libraries(quillora_app PRIVATE markdown markdown_render texmath)
