// The export every page library defines once: "Initalize" with C linkage, handing out the library's
// page object. Widgets need the program's application object, so without one there is no page.
//
//     QVR_PAGE_LIBRARY(CMyPageViewCtrl)
#pragma once

#include "pages/common/plugin_menu.h"

#include <QApplication>

#define QVR_PAGE_LIBRARY(PageClass)                                                                    \
    extern "C" __attribute__((visibility("default"))) qvr::pages::IPluginMenu *Initalize()            \
    {                                                                                                  \
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))                               \
            return nullptr;                                                                            \
        static PageClass page;                                                                         \
        return &page;                                                                                  \
    }
