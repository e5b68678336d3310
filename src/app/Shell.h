#pragma once
// The desktop's folder chooser and file manager, and the message boxes of the plain layers.
#include "Messages.h"

#include <QString>

class QWidget;

// The folder chooser titled "Select Folder to store files", starting at initialFolder. False when
// the operator cancels; else true with the chosen folder in folder.
bool BrowseForFolder(QWidget* parent, const QString& initialFolder, QString& folder);
// Shows the folder in the desktop's file manager (no shell involved). False when no file manager
// could be asked.
bool OpenExplorer(const QString& folder);

// Shows the plain layers' messages in message boxes: warnings captioned "Warning", the others
// captioned "KORA".
class GuiMessageSink final : public MessageSink {
public:
    void warning(std::string_view text) override;
    void message(std::string_view text) override;
    bool ask(std::string_view question) override;
};
