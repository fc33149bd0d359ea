// libCarouselPage.so: the slideshow page behind the export every page library has.
#include "pages/carousel/slideshow_page.h"
#include "pages/common/page_export.h"

QVR_PAGE_LIBRARY(qvr::pages::CSlideShowViewCtrl)
