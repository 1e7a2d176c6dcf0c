// The IMZ editor's place in the editor registry, the file hand-over and the
// pictures received from other instances.
#include "pictures/ui/imzeditor.h"

#include "platform/ui/editorentrypoints.h"

#include <QLineEdit>

#include <algorithm>

namespace {

ImzEditor *AsImzEditor(QWidget *form)
{
    return qobject_cast<ImzEditor *>(form);
}

} // namespace

void ImzEditor::StoreReceivedPicture(int32_t len, int16_t x, int16_t y, const std::vector<int32_t> &framelen,
                                     const std::vector<QByteArray> &framedata)
{
    IMZCopyPNG = TimzPng();
    IMZCopyPNG.len = len;
    IMZCopyPNG.x = x;
    IMZCopyPNG.y = y;
    // The frame count is the frames that arrived, so the arrays always agree with it.
    const size_t frames = std::min(framelen.size(), framedata.size());
    IMZCopyPNG.frame = int32_t(frames);
    IMZCopyPNG.framelen.assign(framelen.begin(), framelen.begin() + qsizetype(frames));
    IMZCopyPNG.framedata.resize(frames);
    for (size_t k = 0; k < frames; ++k)
        IMZCopyPNG.framedata[k].data = framedata[k];
    IMZcanCopyPNG = true;
}

void RegisterImzEditor(TEditorEntryPoints &entryPoints)
{
    RegisterEditor(SlotImzEditor, QString(),
                   [](QWidget *parent) -> QWidget * { return new ImzEditor(parent); });
    entryPoints.SetImzPath = [](QWidget *form, const QString &path) {
        if (ImzEditor *editor = AsImzEditor(form))
            editor->Edit2->setText(path);
    };
    entryPoints.SetEditModeIMZ = [](QWidget *form) {
        if (ImzEditor *editor = AsImzEditor(form))
            editor->SetEditMode(zIMZmode);
    };
    entryPoints.ShowImzContainer = [](QWidget *form) {
        if (ImzEditor *editor = AsImzEditor(form))
            editor->showNamedContainer();
    };
}
