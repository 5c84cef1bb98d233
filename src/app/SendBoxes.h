// The message boxes of a Send: no port chosen, no file loaded, bytes left after the last F7, a
// cancelled send, and what the controller answered. Each is modal and returns when closed.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

// "Midi output must be selected", titled "Error", the error icon and OK.
void ShowNoOutputError(QWidget* parent);

// Asks whether to send the store messages alone; false when the answer is No (or Escape).
bool AskSendStoreOnly(QWidget* parent);

// Tells that the bytes after the file's last F7 were not sent.
void ShowTrailingBytesWarning(QWidget* parent, int64_t count);

// Tells how far a cancelled send came.
void ShowCancelled(QWidget* parent, int sent, int messages, bool storeSkipped);

// What the controller answered after a Send (its errors, a store not sent), titled "Controller", a warning.
void ShowControllerBox(QWidget* parent, const std::string& text);
