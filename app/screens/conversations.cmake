# The conversations our server keeps, as the chat screen offers them (the panel, recording,
# restoring), and what the client keeps between runs (the chat's settings, the window's place).
# Included by app/CMakeLists.txt after the QML module Quillora is defined.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/record_origin.h
  ${CMAKE_CURRENT_LIST_DIR}/chat_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/chat_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversation_list.h
  ${CMAKE_CURRENT_LIST_DIR}/conversation_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversation_history.h
  ${CMAKE_CURRENT_LIST_DIR}/conversation_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversations_panel.h
  ${CMAKE_CURRENT_LIST_DIR}/conversations_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/window_geometry.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/window_geometry.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  screens/ConversationsPanel.qml
  screens/LeaveChatDialog.qml
)
