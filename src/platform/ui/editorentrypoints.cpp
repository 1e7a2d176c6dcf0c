/*
 * Keeps one shared path in a function static, which each TFileBeingOpened guard replaces and later
 * restores, so nested guards must end in reverse order.
 */
#include "platform/ui/editorentrypoints.h"

namespace {

QString &BeingOpened()
{
    static QString path;
    return path;
}

} // namespace

TEditorEntryPoints &EditorEntryPoints()
{
    static TEditorEntryPoints entryPoints;
    return entryPoints;
}

QString FileBeingOpenedByExtension()
{
    return BeingOpened();
}

TFileBeingOpened::TFileBeingOpened(const QString &path) : outer_(BeingOpened())
{
    BeingOpened() = path;
}

TFileBeingOpened::~TFileBeingOpened()
{
    BeingOpened() = outer_;
}
