#pragma once

#include "screens/chat_record.h"

#include <functional>

class ScreenState;

// Saving one record as a new entry of one of the user's notebooks. One flow, started from
// two places that differ only in a few points:
//
//   SaveVariant::Chat    the Save button of a chat history card (the chat screen);
//   SaveVariant::Record  "Save 保存" on the record screen, for the record it shows (with the
//                        answer as edited there).
//
// Steps: fetch the notebooks (GET /api/notebooks/{userId}); none -> the floating empty-list
// message for 10 s whose framed yellow action pushes "/notebooks"; otherwise the modal
// "Save to Notebook (保存到笔记本)" dialog lists them in the backend's order. Tapping a row
// posts POST /api/notebooks/entry/add with notebook_id, api_name, prompt, answer and
// timestampmillisasid taken from the record as it is at that moment (an absent member as
// null); the dialog stays open meanwhile, and each tap posts one entry. A failure of the list
// request ends the flow with a debug line only.
//
// Outcome of the post            Chat                                  Record
//   2xx                          dialog closes, "Saved to …"           same
//   401                          dialog closes, red expired-login      dialog stays,
//                                message, then "/login"                "Save Failed (保存失败): …"
//   other status / no answer     dialog closes, red "Error: <status    dialog stays,
//                                or No response> - <message>"          "Save Failed (保存失败): …"
//   other failure                dialog closes, red "Unexpected        dialog stays,
//                                error: <text>"                        "Save Failed (保存失败): …"
//   before sending (no usable    dialog stays, "Save Failed (保存失败): …"  same
//   notebook id)
//
// In the chat variant nothing happens when the opener is no longer shown when the flow starts,
// and outcomes that arrive once it is no longer shown are dropped. The flow uses the opener's
// own HTTP client and ends with the opener at the latest: a reply that arrives after the
// opener's state is gone touches nothing.
//
// Usage from a screen state (the record is shared, not copied):
//     saveToNotebook(this, SaveVariant::Chat, _chatHistory.at(index));
enum class SaveVariant { Chat, Record };

// `saved`, when given, hears of every entry posted with success, with the answer it holds.
void saveToNotebook(ScreenState* opener, SaveVariant variant, SharedRecord record,
                    std::function<void(const QString& answer)> saved = {});

// The chat variant's debug line cuts prompt and answer to their first 20 characters when they
// are longer than 30 characters.
QString cutForSaveDebugLine(const QString& text);
