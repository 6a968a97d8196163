# Sourced by the comparison scripts: writes the AWS CLI's and rclone's settings for one
# benchmark server into a folder.
#   aws-default.cfg   the CLI's defaults (10 requests, 8 MiB parts)
#   aws-matched.cfg   ours for one large object: 4 requests, 16 MiB parts (one size both ways)
#   rclone.conf       a remote named "bench" on the server, path-style
write_peer_configs() {  # folder, server URL, access key, secret key
  local dir=$1 url=$2 key=$3 secret=$4
  cat >"$dir/aws-default.cfg" <<CFG
[default]
region = us-east-1
CFG
  cat >"$dir/aws-matched.cfg" <<CFG
[default]
region = us-east-1
s3 =
  max_concurrent_requests = 4
  multipart_chunksize = 16MB
CFG
  cat >"$dir/rclone.conf" <<CFG
[bench]
type = s3
provider = Other
endpoint = $url
access_key_id = $key
secret_access_key = $secret
region = us-east-1
force_path_style = true
CFG
}
