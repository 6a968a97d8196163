// Writes tests/unit/platform/url/cases.json: each input below run through Node's URL (no base).
// Run from anywhere: node tools/url_cases/make_cases.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const inputs = [
  // Endpoints as users type them.
  'https://s3.example.com', 'https://s3.example.com/', 'https://s3.example.com//',
  'https://s3.example.com///', 'HTTPS://S3.Example.COM', 'HtTpS://s3.example.com/Path/',
  'https://', 'https:', 'https:/', 'https:///', 'https:////x', 'http://', 'https://?', 'https://#',
  'http://localhost', 'http://localhost:9000', 'http://localhost:9000/', 'http://LOCALHOST:9000',
  'http://127.0.0.1', 'http://127.0.0.1:9000/minio', 'http://[::1]', 'http://[::1]:8080',
  'http://[::1]:8080/', 'http://[0:0:0:0:0:0:0:1]:8080', 'http://10.0.0.5', 'ftp://files.example.com',
  'https://user@s3.example.com', 'https://user:pw@s3.example.com', 'https://:pw@s3.example.com',
  'https://@s3.example.com', 'https://:@s3.example.com', 'https://user:@s3.example.com',
  'https://s3.example.com?', 'https://s3.example.com#', 'https://s3.example.com/?#',
  'https://s3.example.com?a=b', 'https://s3.example.com/#frag', 'https://s3.example.com/a?b#c',
  'https://s3.example.com:443', 'https://s3.example.com:443/', 'https://s3.example.com:0443',
  'https://s3.example.com:8443', 'http://s3.example.com:80', 'http://s3.example.com:443',
  'https://s3.example.com:80', 'https://s3.example.com:', 'https://s3.example.com:/x',
  'https://s3.example.com:65535', 'https://s3.example.com:65536', 'https://s3.example.com:99999999999',
  'https://s3.example.com:-1', 'https://s3.example.com:1a', 'https://s3.example.com: 1',
  'https://s3.example.com:00000000000000000000080', 'http://s3.example.com:0',
  'https://s3.us-east-1.amazonaws.com', 'https://oidc.eu-west-1.amazonaws.com',
  'https://oidc.eu-west-1.amazonaws.com/base/path?x=1#top', 'https://d-1234567890.awsapps.com/start',
  'https://D-1234567890.AWSAPPS.COM/start', 'https://D-1234567890.AWSAPPS.COM',
  'https://d-1234567890.awsapps.com/start#/', 'https://my-bucket.s3.amazonaws.com/key%20name',
  // Whitespace and controls.
  ' https://s3.example.com ', '\thttps://s3.example.com\n', 'https://s3.ex\tample.com',
  'https://s3.ex\nample.com', 'ht\ttp://example.com', 'https://exa\rmple.com/pa\nth',
  'https://s3 .example.com', 'https://s3.example.com/a b', 'https://s3.example.com/?a b',
  'https://s3.example.com/#a b', '\u0000https://example.com\u001f', 'https://example.com/\u0001',
  'https://example.com/\u007f', 'https://example.com\u0000', 'https://exa\u0000mple.com',
  '\u000b\u000chttps://example.com', 'https://example.com/ ', 'https://example.com/  ?x ',
  // Backslashes.
  'https:\\\\example.com\\a\\b', 'https:\\example.com', 'http:/\\example.com/', 'https://example.com\\path',
  'https://user\\@example.com', 'foo://example.com\\a\\b', 'foo:\\\\example.com',
  'file:\\\\server\\share', 'https://example.com/a\\..\\b',
  // Schemes.
  'HTTP://EXAMPLE.COM', 'Ws://Example.com', 'wss://example.com:443', 'ws://example.com:80',
  'wss://example.com:80', 'ftp://example.com:21', 'ftp://example.com:22', 'ws://example.com/chat?x#y',
  'a1+-.://host', '1http://example.com', '+http://example.com', 'http ://example.com', 'ht%74p://example.com',
  'example.com', 'example.com:443', 's3.example.com/path', '//example.com', '/path', '', ' ', '?', '#',
  ':', '://example.com', 'localhost:9000', 'h:', 'h:/', 'h://', 'mailto:someone@example.com',
  'MAILTO:Someone@Example.com', 'urn:isbn:0451450523', 'javascript:alert(1)', 'data:text/plain,hello world',
  'about:blank', 'blob:https://example.com/uuid', 'tel:+1-555-0100', 'custom:opaque path?q#f',
  'custom:opaque\tpath', 'custom:  a  ', 'custom:a  #f', 'custom:a ?q', 'custom:%zz', 'custom:é',
  's3://my-bucket/key', 'S3://My-Bucket/Key', 'git+ssh://git@example.com/repo.git', 'foo://', 'foo:///',
  'foo:////', 'foo://host/a/../b', 'foo://host/./a', 'foo:/a/../..', 'foo:/.//p', 'foo:/..//p',
  'foo://user:pw@host:99/p?q#f', 'foo://host:0', 'foo://host:', 'foo://[::1]', 'foo://[::1',
  'foo://1.2.3', 'foo://0x7f.1', 'foo://EXAMPLE.com', 'foo://ex%41mple', 'foo://a b', 'foo://a<b',
  'foo://a^b', 'foo://é', 'foo://%zz', 'foo://@', 'foo://a@', 'foo://:@/', 'foo:///a@b',
  // Hosts: domains.
  'https://EXAMPLE.com', 'https://example.com.', 'https://example.com..', 'https://.example.com',
  'https://a..b', 'https://-example-.com', 'https://ex--ample.com', 'https://xn--nxasmq6b.com',
  'https://XN--NXASMQ6B.com', 'https://xn--a.com', 'https://xn--', 'https://xn--zz--.com',
  'https://ex%41mple.com', 'https://ex%2541mple.com', 'https://%65xample.com', 'https://ex%2Emple.com',
  'https://ex%00ample.com', 'https://ex%20ample.com', 'https://ex%2Fample.com', 'https://ex%3Aample.com',
  'https://ex%ample.com', 'https://ex%zzample.com', 'https://ex%C3%A9mple.com', 'https://ex%C3mple.com',
  'https://ex%ff.com', 'https://exam<ple.com', 'https://exam>ple.com', 'https://exam^ple.com',
  'https://exam|ple.com', 'https://exam"ple.com', 'https://exam{ple.com', 'https://exam`ple.com',
  'https://exam_ple.com', 'https://exam*ple.com', 'https://exam!ple.com', 'https://exam$ple.com',
  "https://exam'ple.com", 'https://exam(ple).com', 'https://exam~ple.com', 'https://exam=ple.com',
  'https://exam[ple.com', 'https://exam]ple.com', 'https://[example.com]', 'https://ex@mple.com@host',
  'https://bücher.example', 'https://BÜCHER.example', 'https://faß.de', 'https://ΣΑΣ.gr',
  'https://日本語.jp', 'https://例え.テスト/パス', 'https://ＥＸＡＭＰＬＥ.com', 'https://example。com',
  'https://ex\u00adample.com', 'https://\u00ad', 'https://ex\u200dample.com', 'https://a\u2028b.com',
  'https://\ufeffexample.com', 'https://ex\u2003ample.com', 'https://xn--bcher-kva.example',
  'https://ﬀ.com', 'https://①.com', 'https://ℌ.com', 'https://\u0661\u0662.com', 'https://a.\u05d0',
  'https://💩.la', 'https://ex%E2%80%8Dample.com', 'https://localhost', 'https://LocalHost.',
  'https://' + 'a'.repeat(63) + '.com', 'https://' + 'a'.repeat(64) + '.com',
  'https://' + 'a.'.repeat(130) + 'com',
  // Hosts: IPv4 in its number forms.
  'http://127.1', 'http://127.0.1', 'http://0x7f.0.0.1', 'http://0x7F.1', 'http://0177.0.0.1',
  'http://0177.1', 'http://2130706433', 'http://017700000001', 'http://0x7f000001', 'http://0X7F000001',
  'http://127.0.0.1.', 'http://127.0.0.1..', 'http://.127.0.0.1', 'http://127..0.1', 'http://1.2.3.4.5',
  'http://1.2.3.4.5.', 'http://256.0.0.1', 'http://255.255.255.255', 'http://255.255.255.256',
  'http://4294967295', 'http://4294967296', 'http://0xffffffff', 'http://0x100000000', 'http://1.16777215',
  'http://1.16777216', 'http://1.2.65535', 'http://1.2.65536', 'http://0', 'http://0x', 'http://0x.0x.0x.0x',
  'http://00', 'http://08', 'http://09.1', 'http://0x1g', 'http://0xg', 'http://1.2.3.08', 'http://1.2.3.0x',
  'http://1.2.3.x', 'http://x.1.2.3', 'http://1.2.3.4x', 'http://example.1', 'http://example.0x1',
  'http://example.09', 'http://1.2.3.4.example', 'http://0.0.0.0', 'http://00000000000000000001',
  'http://0x00000000000000000001', 'http://99999999999999999999', 'http://1.2.3.%34', 'http://%31%32%37.1',
  'http://127.0.0.1:8080', 'http://127.0.0.2', 'http://127.255.255.255', 'http://126.0.0.1',
  'http://１２７.０.０.１', 'http://127。0。0。1', 'http://0x7f.0.0.1:9000/', 'foo://127.1', 'http://1.2.3.4 ',
  'http://192.168.0.257', 'http://192.168.0.1/a', 'http://3232235521', 'http://0300.0250.0.1',
  // Hosts: IPv6.
  'http://[::]', 'http://[::0]', 'http://[0::]', 'http://[::1:0:0:0]', 'http://[1::]', 'http://[1::1]',
  'http://[1:0:0:0:0:0:0:1]', 'http://[1:0:0:1:0:0:0:1]', 'http://[1:0:0:1:0:0:1:1]', 'http://[0:0:1:0:0:1:0:0]',
  'http://[1:2:3:4:5:6:7:8]', 'http://[1:2:3:4:5:6:7:8:9]', 'http://[1:2:3:4:5:6:7]', 'http://[1:2:3:4:5:6:7::]',
  'http://[::1:2:3:4:5:6:7]', 'http://[1::2::3]', 'http://[:1]', 'http://[1:]', 'http://[1:::2]', 'http://[:::]',
  'http://[ABCD:EF01::1]', 'http://[abcd:ef01:0:0:0:0:0:1]', 'http://[00001::]', 'http://[0001::]',
  'http://[12345::]', 'http://[g::]', 'http://[::ffff:192.168.0.1]', 'http://[::ffff:127.0.0.1]:8080',
  'http://[::127.0.0.1]', 'http://[::1.2.3.4]', 'http://[1:2:3:4:5:6:1.2.3.4]', 'http://[1:2:3:4:5:6:7:1.2.3.4]',
  'http://[1:2:3:4:5:1.2.3.4]', 'http://[::1.2.3]', 'http://[::1.2.3.4.5]', 'http://[::1.2.3.256]',
  'http://[::01.2.3.4]', 'http://[::1.2.3.04]', 'http://[::0x1.2.3.4]', 'http://[::1.2.3.]', 'http://[::.1.2.3]',
  'http://[::1.]', 'http://[1.2.3.4]', 'http://[::ffff:1.2.3.4:5]', 'http://[::1]:', 'http://[::1]:80',
  'http://[::1]x', 'http://[::1]]', 'http://[[::1]]', 'http://[::1', 'http://::1]', 'http://::1',
  'http://[]', 'http://[ ::1]', 'http://[::1%25eth0]', 'http://[%3A%3A1]', 'http://[fe80::1%eth0]',
  'http://user@[::1]:8080/p', 'https://[2001:db8::]/', 'https://[2001:DB8:0:0:8:800:200C:417A]',
  'https://[2001:db8:0:0:1:0:0:1]', 'https://[2001:0:0:1:0:0:0:1]', 'https://[0:0:0:0:0:ffff:7f00:1]',
  // User info.
  'https://user@host', 'https://us er@host', 'https://us%20er@host', 'https://us:er:x@host',
  'https://a@b@host', 'https://a:b@c:d@host', 'https://ü:ö@host', 'https://a%40b@host', 'https://a/b@host',
  'https://a;b=c@host', 'https://[a]@host', 'https://a|b^c@host', 'https://a"<>`{}@host', 'https://a#b@host',
  'https://a?b@host', 'https://@', 'https://user@', 'https://user:pass@', 'https://user@:80',
  'https://user@/path', 'https://@host', 'https://:@host/', 'https://%@host', 'https://user:pa\tss@host',
  'http://user:pass@localhost:9000/', 'ftp://anonymous@ftp.example.com/pub',
  // Paths.
  'https://h/a/b/../c', 'https://h/a/./b', 'https://h/a/b/..', 'https://h/a/b/.', 'https://h/..',
  'https://h/../../a', 'https://h/a/%2e/b', 'https://h/a/%2E%2E/b', 'https://h/a/.%2e/b', 'https://h/a/%2e./b',
  'https://h/a/..%2f/b', 'https://h/a/...', 'https://h/a/.../b', 'https://h/.a', 'https://h/a.', 'https://h/a/..?x',
  'https://h/a/.#x', 'https://h//', 'https://h//a//b//', 'https://h/a\\b', 'https://h/%', 'https://h/%zz',
  'https://h/%2F', 'https://h/a b"c<d>e`f{g}h', 'https://h/a|b^c[d]e', "https://h/a'b", 'https://h/é',
  'https://h/€', 'https://h/😀', 'https://h/\u00a0', 'https://h/a%20b', 'https://h/?', 'https://h/a?b?c',
  'https://h/authorize', 'https://h/C:/x', 'https://h/C|/x', 'https://h/;a=b', 'https://h/~user',
  'https://h/a!$&\'()*+,;=:@', 'https://h/a#b#c', 'https://h/a%2e%2e', 'https://h/%2e', 'https://h/%2e%2e/x',
  // Queries.
  'https://h?q', 'https://h/?a=b&c=d', 'https://h/?a b', "https://h/?a'b", 'https://h/?a"b<c>d',
  'https://h/?a`b{c}d|e^f', 'https://h/?é', 'https://h/?%zz', 'https://h/??', 'https://h/?#', 'https://h/?a#b?c',
  "foo://h/?a'b", 'foo://h/?a b', 'https://h/?a\\b', 'https://h/?a%20b+c', 'https://h/?\u0001',
  // Fragments.
  'https://h#f', 'https://h/#a b', 'https://h/#a"b<c>d`e', 'https://h/#é', 'https://h/##', 'https://h/#a#b',
  "https://h/#a'b{c}|", 'https://h/#%zz', 'https://h/#\u0001', 'https://h/#?x',
  // file URLs.
  'file:///etc/hosts', 'file://localhost/etc/hosts', 'file://LOCALHOST/etc', 'file://server/share',
  'file:/etc/hosts', 'file:etc/hosts', 'file:', 'file://', 'file:///', 'file:///C:/dir', 'file:///C|/dir',
  'file:C:/dir', 'file:/C|/dir', 'file://C:/dir', 'file://C|/dir', 'file:///C:/../..', 'file:///C:/dir/../..',
  'file:///a/../..', 'file://host/a/../..', 'file:///C:', 'file:///c:/', 'file:\\\\\\C:\\x', 'file://1.2.3/x',
  'file://[::1]/x', 'file://ex%41mple/x', 'file://user@host/x', 'file://host:80/x', 'file:///?q#f',
  'FILE:///X', 'file:///a b', 'file:////server/share',
  // Odd but legal.
  'http://a:b@c:29/d', 'http://example.com/foo/%2e%2', 'http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar',
  'http://www.google.com/foo?bar=baz# »', 'http://[www.google.com]/', 'http://host/?\'', 'http://a.b.c.d.e.f',
  'http://0x.0x.0', 'http://1.0x.0', 'http://0xffffffff1', 'http://.', 'http://..', 'http://...', 'http:// ',
  'http://%', 'http://%2', 'http://%20', 'http://%41', 'http://a%2', 'http://a%2eb', 'http://example.com%2e',
  'http://example.com%2e%2e', 'http://ex%2e%2e', 'http://\u0080', 'http://a\u00a0b', 'http://a\u3000b',
  'wss://[::1]:443/socket', 'ws://localhost:1234/path?x', 'http://[::1]/?a#b', 'https://h:443?', 'https://h:443#',
  // More hosts, ports and IDNA.
  'http://[1:0:0:2:0:0:3:4]', 'http://[1:0:2:0:3:0:4:5]', 'http://[0:0:0:0:0:0:0:0]', 'http://[::ffff:0:0]',
  'http://[1:2:0:0:5:0:0:0]', 'foo://[1:2:0:0:5:0:0:0]/', 'http://[::1]:8080/path?x#y', 'https://[::1]:443',
  'http://0x7f.0.0.1.', 'http://1.2.3.4.', 'http://0.0.0.0.0', 'http://0x7f%2e1', 'http://%30x7f.1',
  'http://example.com./', 'https://EXAMPLE.COM.:443', 'https://a.b-.c', 'https://ab--c.com', 'https://r3---sn.example',
  'https://\u0130.com', 'https://\u01c5.com', 'https://ex\u00dfample.com', 'https://\u2260.com', 'https://a\u0300.com',
  'https://\u0300a.com', 'https://a\u200cb.com', 'https://\u05d0\u05d1.com', 'https://\u05d0a.com', 'https://a_b.com',
  'https://xn--ls8h.la', 'https://XN--LS8H.LA', 'https://xn--ab.com', 'https://%E2%91%A0.com', 'https://a%2e.com',
  'http://h:80/', 'ws://h:443', 'wss://h:443', 'https://h:0', 'http://h:080', 'ftp://h:0021',
  'foo://u:p@h', 'foo://ex ample', 'foo://%41', 'foo://h:65536', 'foo://h:x', 'sc:\\x', 'sc: x', 'sc:a  ?q',
  'file:///C:/a/../../b', 'file://host/C:/x', 'file:/C:/x/..', 'file:///..', 'file:..', 'file:.',
  'https://h/a/b/c/../../..', 'https://h/a/b/c/../../../..', 'http://h?a=1#b=2', 'http://h:8080?', 'http://h:8080#',
];

const fields = ['href', 'protocol', 'username', 'password', 'hostname', 'port', 'pathname', 'search',
  'hash', 'origin'];
const seen = new Set();
const cases = [];
for (const input of inputs) {
  if (seen.has(input)) continue;
  seen.add(input);
  let url = null;
  try { url = new URL(input); } catch { url = null; }
  const c = { input, parses: url !== null };
  if (url) for (const f of fields) c[f] = url[f];
  cases.push(c);
}

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', '..', 'tests', 'unit', 'platform', 'url', 'cases.json');
writeFileSync(out, JSON.stringify({ generator: `node ${process.version}`, cases }, null, 1) + '\n');
console.log(`${cases.length} cases -> ${out}`);
