#include "AlsaBackend.h"

namespace mmsys {

std::shared_ptr<Backend> CreateAlsaBackend() { return nullptr; }

}  // namespace mmsys
