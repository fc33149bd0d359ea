// libArchivePage.so: the backup and restore page behind the export every page library has.
#include "pages/archive/backup_restore_page.h"
#include "pages/common/page_export.h"

QVR_PAGE_LIBRARY(qvr::pages::CBackupRestoreViewCtrl)
