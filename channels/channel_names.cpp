#include "channels/channel_names.hpp"
