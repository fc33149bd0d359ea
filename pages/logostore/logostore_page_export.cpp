// libLogoStorePage.so: the image registration page behind the export every page library has.
#include "pages/common/page_export.h"
#include "pages/logostore/image_registration_page.h"

QVR_PAGE_LIBRARY(qvr::pages::CImageRegistrationViewCtrl)
