// libDipConfigPage.so: the memory switch page behind the export every page library has.
#include "pages/common/page_export.h"
#include "pages/dipconfig/memory_switch_page.h"

QVR_PAGE_LIBRARY(qvr::pages::CMemorySwitchViewCtrl)
