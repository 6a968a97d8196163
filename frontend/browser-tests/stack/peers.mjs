// Loopback peers for the full-stack tests: moto (signatures checked after the set-up calls),
// the project's STS/S3 fake stack, and a home folder per driver.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const fakes = fileURLToPath(new URL("../../../tests/fakes", import.meta.url));
// The keyring wrapper moves HOME; pyenv's shims find their root through PYENV_ROOT.
const pyenvRoot = process.env.PYENV_ROOT ?? join(homedir(), ".pyenv");
const python = process.env.QV_PYTHON ?? join(pyenvRoot, "shims/python3");
const pyenvEnv = () => ({ ...process.env, PYENV_ROOT: pyenvRoot, AWS_EC2_METADATA_DISABLED: "true" });

export const stackKeys = {
  key: "AKIAAAAAAAAAAAAAAAAA",
  secret: "stack-secret-aaaa-0001",
  mfaSerial: "arn:aws:iam::111122223333:mfa/alice",
  mfaRole: "arn:aws:iam::222233334444:role/Mfa",
  mfaCode: "123456",
  // A second AWS account on the same fake, for copies between accounts.
  otherKey: "AKIABBBBBBBBBBBBBBBB",
  otherSecret: "stack-secret-bbbb-0002",
};

// Buckets written with the peer's key, each holding one small object.
const bucketScript = `
import boto3, json, sys
s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name='us-east-1', aws_access_key_id=sys.argv[2], aws_secret_access_key=sys.argv[3])
for name in json.loads(sys.argv[4]):
    s3.create_bucket(Bucket=name)
    s3.put_object(Bucket=name, Key='readme.txt', Body=b'hello')
`;

// The unit tests' moto peer: it binds a port of its own choosing (a port picked here and
// handed over could be taken in between by a test started alongside) and makes the IAM user.
// moto 5.2.1 computes a wrong signature for a query value holding "/" (boto3's own
// `list_objects_v2(Delimiter="/")` is refused too), so browsing folders needs its check off.
export async function startMoto(buckets, { checkSignatures = true } = {}) {
  const script = fileURLToPath(new URL("../../../tests/unit/platform/aws/s3/moto_peer.py", import.meta.url));
  const proc = spawn(python, [script, ...(checkSignatures ? [] : ["--no-signature-checks"])], {
    env: pyenvEnv(),
    stdio: ["pipe", "pipe", "ignore"],
  });
  const stop = () => proc.stdin.end();
  try {
    const peer = JSON.parse(await firstLine(proc, "moto"));
    if (buckets.length > 0) {
      execFileSync(python, ["-c", bucketScript, peer.url, peer.access_key, peer.secret_key, JSON.stringify(buckets)], {
        env: pyenvEnv(),
        encoding: "utf8",
      });
    }
    return { url: peer.url, key: peer.access_key, secret: peer.secret_key, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

/** The first line a fake prints: where it listens. */
function firstLine(proc, name) {
  return new Promise((resolve, reject) => {
    let text = "";
    proc.stdout.setEncoding("utf8");
    proc.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) resolve(text.slice(0, end));
    });
    proc.on("exit", () => reject(new Error(`${name} exited`)));
  });
}

export async function startFakeStack() {
  const config = {
    keys: [
      { access_key: stackKeys.key, secret_key: stackKeys.secret, account: "111122223333", arn: "arn:aws:iam::111122223333:user/alice" },
      { access_key: stackKeys.otherKey, secret_key: stackKeys.otherSecret, account: "444455556666", arn: "arn:aws:iam::444455556666:user/bob" },
    ],
    roles: [{ arn: stackKeys.mfaRole, mfa_serial: stackKeys.mfaSerial }],
    mfa_codes: { [stackKeys.mfaSerial]: [stackKeys.mfaCode] },
  };
  const proc = spawn(python, [join(fakes, "fake_stack.py"), "--port", "0", "--config", JSON.stringify(config)], {
    env: pyenvEnv(),
    stdio: ["ignore", "pipe", "ignore"],
  });
  const first = await firstLine(proc, "the fake stack");
  const urls = JSON.parse(first);
  return { s3: urls.s3, sts: urls.sts, sso: urls.sso, stop: () => proc.kill("SIGTERM") };
}

/**
 * A fresh home for one driver, in the session's HOME (a temporary folder under the keyring wrapper).
 * Update checks start off, so no page asks the built-in update address; a test with an update
 * service of its own turns them on.
 */
export function driverHome({ updateChecks = false } = {}) {
  const home = mkdtempSync(join(process.env.HOME ?? tmpdir(), "qv-stack-"));
  const run = join(home, "run");
  mkdirSync(run, { mode: 0o700 });
  const config = join(home, "config", "com.quorvane.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "settings.json"), JSON.stringify({ updateCheckEnabled: updateChecks }));
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: run,
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "",
    AWS_EC2_METADATA_DISABLED: "true",
    NO_COLOR: "1",
    // Anything not on loopback goes to a dead proxy: a test slip cannot reach the internet.
    HTTPS_PROXY: "http://127.0.0.1:9",
    HTTP_PROXY: "http://127.0.0.1:9",
    NO_PROXY: "127.0.0.1,localhost",
  };
  return { env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// Signs a release with a fresh minisign key and serves it on the release fake: the manifest, its
// signature and the bundle (held after the given number of bytes when one is given). Prints the
// public key the driver is started with.
const releaseScript = `
import json, shutil, ssl, sys, urllib.request
sys.path.insert(0, sys.argv[1])
from release_signing import MinisignKey, b64
url, ca, version, bundle_path, bundle_name, hold_after = sys.argv[2:8]
with open(bundle_path, 'rb') as f:
    bundle = f.read()
key = MinisignKey()
manifest = json.dumps({'version': version, 'notes': 'Faster listings.\\nSafer names.', 'pub_date': '2024-05-01T12:00:00Z',
    'platforms': {'linux-x86_64': {'url': url + '/files/' + bundle_name,
        'signature': key.sign(bundle, 'timestamp:1715000000\\tfile:' + bundle_name)}}}).encode()
routes = {'/desktop/latest.json': {'body_b64': b64(manifest)},
          '/desktop/latest.json.sig': {'text': key.sign(manifest, 'timestamp:1')},
          '/files/' + bundle_name: {'body_b64': b64(bundle)}}
if hold_after:
    routes['/files/' + bundle_name]['hold_after'] = int(hold_after)
body = json.dumps({'clear': True, 'routes': routes}).encode()
request = urllib.request.Request(url + '/__fake/release/routes', data=body, method='POST')
urllib.request.urlopen(request, timeout=10, context=ssl.create_default_context(cafile=ca)).read()
print(key.public_key_text())
shutil.rmtree(key.folder, ignore_errors=True)
`;

/**
 * The HTTPS release fake with its test CA; `serve(version, bundlePath, { holdAfter })` signs and
 * serves a release, `resume()` sends the rest of a held bundle.
 */
export async function startReleaseFake() {
  const proc = spawn(python, [join(fakes, "release_fake.py")], { env: pyenvEnv(), stdio: ["ignore", "pipe", "ignore"] });
  const first = await firstLine(proc, "the release fake");
  const { url, ca } = JSON.parse(first);
  const integration = fileURLToPath(new URL("../../../tests/integration", import.meta.url));
  const serve = (version, bundlePath, { holdAfter } = {}) =>
    execFileSync(
      python,
      ["-c", releaseScript, integration, url, ca, version, bundlePath, `quorvane_${version}_amd64.AppImage`, String(holdAfter ?? "")],
      { env: pyenvEnv(), encoding: "utf8" },
    ).trim();
  const resume = () =>
    new Promise((done, fail) => {
      const request = https.request(`${url}/__fake/release/resume`, { method: "POST", ca: readFileSync(ca) }, (response) => {
        response.resume();
        response.on("end", () => (response.statusCode === 200 ? done() : fail(new Error(`resume: ${response.statusCode}`))));
      });
      request.on("error", fail);
      request.end("{}");
    });
  return { url, ca, manifest: `${url}/desktop/latest.json`, serve, resume, stop: () => proc.kill("SIGTERM") };
}
