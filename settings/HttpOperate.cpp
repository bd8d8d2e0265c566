#include "settings/HttpOperate.h"

#include <mutex>

namespace settings {

namespace {
std::mutex g_mutex;
HttpOperateFunction g_operate;
}  // namespace

void setSharedHttpOperate(HttpOperateFunction operate) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_operate = std::move(operate);
}

HttpOperateFunction sharedHttpOperate() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_operate;
}

}  // namespace settings
