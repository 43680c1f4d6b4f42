# Notebooks in the client: the shared record type, the save-to-notebook flow, the notebooks
# screen, the record screen and the entry pages of one notebook. Included by
# app/CMakeLists.txt after the QML module Quillora is defined.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_record.h
  ${CMAKE_CURRENT_LIST_DIR}/chat_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_image.h
  ${CMAKE_CURRENT_LIST_DIR}/prompt_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/added_model_labels.h
  ${CMAKE_CURRENT_LIST_DIR}/added_model_labels.cpp
)
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/save_to_notebook.h
  ${CMAKE_CURRENT_LIST_DIR}/save_to_notebook.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  screens/SaveToNotebookDialog.qml
)
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notebooks_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/notebooks_screen.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  screens/ConfirmDeleteDialog.qml
)
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_record_card_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/chat_record_card_screen.cpp
)
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notebook_entries_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/notebook_entries_screen.cpp
)
