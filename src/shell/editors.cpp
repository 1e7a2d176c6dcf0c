#include "shell/registry.h"

#include "events/ui/eventeditor.h"
#include "events/ui/scriptimportwindow.h"
#include "maps/ui/battledataeditor.h"
#include "maps/ui/mainmapeditor.h"
#include "maps/ui/scenemapeditor.h"
#include "maps/ui/warmapeditor.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzeditor.h"
#include "pictures/ui/piceditor.h"
#include "pictures/ui/pictureimportwindow.h"
#include "records/ui/recordeditor.h"
#include "records/ui/remakelisteditor.h"
#include "shell/messages.h"

#include <algorithm>

// The editor windows built into the program. Each editor adds here the one call
// that registers its factory (RegisterEditor) and sets the entry points it serves
// (EditorEntryPoints()); its menu items are enabled from then on. A file of its
// own would not do: the linker drops an object of a static library that nothing
// refers to, registration and all.
void RegisterBuiltInEditors(bool again)
{
    static bool done = false;
    if (done && !again)
        return;
    done = true;
    RegisterArchiveViewer(EditorEntryPoints());
    RegisterPictureImport(EditorEntryPoints());
    RegisterImzEditor(EditorEntryPoints());
    RegisterPictureTools(EditorEntryPoints());
    SetImzPictureStore(StoreImzPicture<TImzPictureMessage>);
    SetArchivePictureSender(SendArchivePictureToOthers);
    SetImzPictureSender([](const TimzPng &picture) {
        TImzPictureMessage message;
        message.len = picture.len;
        message.x = picture.x;
        message.y = picture.y;
        message.frame = std::max<int32_t>(picture.frame, 0);
        for (int32_t k = 0; k < message.frame && size_t(k) < picture.framedata.size(); ++k) {
            message.framedata.push_back(picture.framedata[size_t(k)].data);
            message.framelen.push_back(int32_t(message.framedata.back().size()));
        }
        message.frame = int32_t(message.framedata.size());
        return SendImzPictureToOthers(message);
    });
    RegisterScriptImport(EditorEntryPoints());
    RegisterSceneMapEditor();
    RegisterBattleDataEditor();
    RegisterMainMapEditor();
    RegisterWarMapEditor();
    RegisterEditor(SlotEventEditor, QString(),
                   [](QWidget *parent) -> QWidget * { return new EventEditor(parent); });
    RegisterEditor(SlotREditor, QString(),
                   [](QWidget *parent) -> QWidget * { return new RecordEditor(parent); });
    RegisterRemakeListEditor();
}
