#pragma once

class ScreenState;

// How a screen reacts when the backend answers 401 to one of the requests that
// treat it as an expired login: unless the screen has gone, the message
// "登录过期，请重新登录" for 4 seconds, then the login screen in place of the
// current one. The stored token stays until the next login overwrites it.
struct ExpiredLoginReaction {
    bool redBackground = false;
    // Whether the screen must still be shown when the message closes (saving
    // from the chat screen checks again).
    bool requireShownAtEnd = false;
};

void reactToExpiredLogin(ScreenState* state, ExpiredLoginReaction reaction = {});
