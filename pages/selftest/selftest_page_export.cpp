// libSelfTestPage.so: the operation check page behind the export every page library has.
#include "pages/common/page_export.h"
#include "pages/selftest/operation_check_page.h"

QVR_PAGE_LIBRARY(qvr::pages::COperationCheckViewCtrl)
