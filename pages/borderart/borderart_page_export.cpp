// libBorderArtPage.so: the background frame page behind the export every page library has.
#include "pages/borderart/background_frame_page.h"
#include "pages/common/page_export.h"

QVR_PAGE_LIBRARY(qvr::pages::CBackgroundFrameViewCtrl)
