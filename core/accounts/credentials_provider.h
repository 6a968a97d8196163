// The source of an account's AWS credentials once it is connected.
#pragma once

namespace qv::accounts {

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
};

}  // namespace qv::accounts
