// libTestPage.so: the test page behind the export every page library has.
#include "pages/common/page_export.h"
#include "tests/test_page/test_page.h"

QVR_PAGE_LIBRARY(qvr::test::CTestPageViewCtrl)
