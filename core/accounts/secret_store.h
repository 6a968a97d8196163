// The desktop credential store as the account registry sees it.
#pragma once

namespace qv::accounts {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
};

}  // namespace qv::accounts
