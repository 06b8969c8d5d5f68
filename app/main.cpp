// The one application object; the platform's entry point runs it.
#include "app/smpl_kelvane.h"

CSmpl_KelvaneApp theApp;
