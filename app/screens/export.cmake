# Export of a notebook or a record from the client: the dialog and its state (the writers are
# in app/export). Included by app/CMakeLists.txt after the QML module Quillora is defined.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export_state.h
  ${CMAKE_CURRENT_LIST_DIR}/export_state.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  screens/ExportDialog.qml
)
