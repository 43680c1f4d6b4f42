# The multi-model chat: the chat screen's state (catalogue, selection,
# dispatch, history), its views and the clock readings of chat records.
# Included by app/CMakeLists.txt after the QML module Quillora is defined.
target_sources(quillora_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/chat_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_strip.h
  ${CMAKE_CURRENT_LIST_DIR}/live_strip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compare_view.h
  ${CMAKE_CURRENT_LIST_DIR}/compare_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_stats_state.h
  ${CMAKE_CURRENT_LIST_DIR}/model_stats_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_options_state.h
  ${CMAKE_CURRENT_LIST_DIR}/model_options_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_attachments.h
  ${CMAKE_CURRENT_LIST_DIR}/prompt_attachments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_image_fit.h
  ${CMAKE_CURRENT_LIST_DIR}/prompt_image_fit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../widgets/timedateutilcls.h
  ${CMAKE_CURRENT_LIST_DIR}/../widgets/timedateutilcls.cpp
)
qt_target_qml_sources(quillora_app QML_FILES
  screens/ModelSelectionDialog.qml
  screens/ModelOptionsDialog.qml
  screens/ChatHistoryCard.qml
  screens/PromptThumbnails.qml
  screens/LiveStrip.qml
  screens/LiveAnswerPanel.qml
  screens/CompareView.qml
  screens/CompareColumn.qml
  screens/ModelStatsDialog.qml
)
