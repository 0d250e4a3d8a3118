// Resource ids of the host program.
#pragma once

#define IDI_APP_ICON 101
