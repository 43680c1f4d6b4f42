# What every text field shares, its right-click menu, and the copy controls of
# cards and code blocks. Included by app/CMakeLists.txt after the QML module
# Quillora is defined.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../platform/copy_action.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/copy_action.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  widgets/TextContextMenu.qml
  widgets/CodeCopyButton.qml
)
