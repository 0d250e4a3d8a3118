/*
 * Both hooks are coroutines that complete without waiting or doing any work.
 */
#include "app/services/zvt_proxy_runtime_service.hpp"

namespace vz::app {

asio::awaitable<void> ZvtProxyRuntimeService::activateForProxy() { co_return; }

asio::awaitable<void> ZvtProxyRuntimeService::deactivateForProxy() { co_return; }

}  // namespace vz::app
