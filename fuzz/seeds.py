#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Every seed is a message the tests send or expect (pools, nodes, proxies, API
clients, the miners' output, configuration files), in the input form of its
target (see the comment at the top of fuzz/<target>.cpp). Regression inputs
of mended faults (regress-*) are kept by hand and never overwritten. Run it
again after changing a seed; files it wrote before are replaced.
"""
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('latin-1')
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


def lines(*items):
    return ''.join(i + '\n' for i in items)


# ---- quarrow ------------------------------------------------------------------

CPU_LINES = [
    '[2024-05-01 12:00:00.123]  cpu      speed 10s/60s/15m 1234.5 1200.0 n/a H/s max 1300.2 H/s',
    '[2024-05-01 12:00:00.123]  cpu      speed 10s/60s/15m 1.2 1.1 1.0 kH/s',
    '[2024-05-01 12:00:01.000]  cpu      accepted (12/1) diff 120001 (45 ms)',
    '[2024-05-01 12:00:01.000]  cpu      accepted (3/0) diff 12K (101 ms)',
    '[2024-05-01 12:00:02.000]  cpu      rejected (12/2) diff 120001 "Low difficulty share" (55 ms)',
    '[2024-05-01 12:00:03.000]  cpu      READY threads 8/8 (8) huge pages 100% 8/8 memory 16384 KB (12 ms)',
    '[2024-05-01 12:00:04.000]  net      use pool 127.0.0.1:3333  127.0.0.1',
    '[2024-05-01 12:00:05.000]  net      127.0.0.1:3333 connect error: "connection refused"',
    '[2024-05-01 12:00:05.000]  net      no active pools, stop mining',
    '\x1b[1;37m[2024-05-01 12:00:06.000]\x1b[0m  \x1b[44mnet\x1b[0m      \x1b[1;36m127.0.0.1:3333\x1b[0m read error: "end of file"',
]
GPU_LINES = [
    ' m 12:00:00 vashmore 0:05 A12:R1 30.52 Mh - cl0 30.52',
    ' m 12:00:00 vashmore 0:05 A3 30.52 Kh - cl0 30.52',
    ' i 12:00:01 stratum  **Accepted  43 ms. 127.0.0.1:4444',
    ' X 12:00:01 stratum  **Rejected  51 ms. 127.0.0.1:4444',
    ' i 12:00:02 stratum  Established connection to 127.0.0.1:4444',
    ' X 12:00:03 stratum  Disconnected from 127.0.0.1:4444',
    ' X 12:00:03 stratum  Error  connecting to 127.0.0.1:4444 [ Connection refused ]',
    'stratum  Could not resolve host pool.invalid, Host not found',
]


def quarrow():
    write('quarrow_miner_lines', 'cpu', lines(*CPU_LINES))
    write('quarrow_miner_lines', 'gpu', lines(*GPU_LINES))
    write('quarrow_miner_lines', 'mixed-crlf', '\r\n'.join(CPU_LINES[:3] + GPU_LINES[:3]))
    write('quarrow_miner_lines', 'no-final-line-feed', CPU_LINES[0])

    settings = ('{"Symbol":"XMR","Address":"44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A",'
                '"WorkerName":"laptop","ReferralCode":"ab-12","Miner":"%s","Threads":%s,"CPUUsage":%s,'
                '"PauseOnBattery":true,"PauseWhenHot":false}')
    import json
    for name, miner, threads, usage in (('cpu', 'CPU', '4', '50'), ('gpu', 'gpu', '0', '100'), ('both', 'Both', '0', '0')):
        write('quarrow_page_calls', 'start-' + name, json.dumps([settings % (miner, threads, usage)]))
    write('quarrow_page_calls', 'start-null', '[null]')
    write('quarrow_page_calls', 'start-lower-case', json.dumps(['{"symbol":" rvn ","address":"RK2sYuiUhaHNmB1wMiMqtkbXQEYC1ecYtL",'
                                                              '"workername":"pc","miner":"gpu","threads":null}']))
    write('quarrow_page_calls', 'start-fraction', json.dumps(['{"Symbol":"XMR","Threads":1.5}']))
    write('quarrow_page_calls', 'open-url', json.dumps(['https://Example.COM:8443/path?q=1#frag']))
    write('quarrow_page_calls', 'open-url-userinfo', json.dumps(['  http://user@[::1]:80/  ']))

    host = 'Host: 127.0.0.1:47271\r\n'
    write('quarrow_http', 'index', 'GET / HTTP/1.1\r\n' + host + '\r\n')
    write('quarrow_http', 'script-keepalive', 'GET /assets/app.js HTTP/1.1\r\n' + host + '\r\nHEAD /index.html?x=1 HTTP/1.1\r\n' + host + 'Connection: close\r\n\r\n')
    write('quarrow_http', 'events', 'GET /events HTTP/1.1\r\nHost: localhost:47271\r\nAccept: text/event-stream\r\n\r\n')
    write('quarrow_http', 'conditional', 'GET /index.html HTTP/1.1\r\n' + host + 'If-Modified-Since: Sun, 06 Nov 2094 08:49:37 GMT\r\n\r\n')
    write('quarrow_http', 'traversal', 'GET /../outside.txt HTTP/1.1\r\n' + host + '\r\nGET /escape.txt HTTP/1.1\r\n' + host + '\r\nGET /up/outside.txt HTTP/1.1\r\n' + host + '\r\n')
    write('quarrow_http', 'encoded', 'GET /%2e%2e/%61ssets/ HTTP/1.0\r\n' + host + '\r\n')
    write('quarrow_http', 'post', 'POST /events HTTP/1.1\r\n' + host + 'Content-Length: 5\r\n\r\nhello')
    write('quarrow_http', 'chunked', 'PUT / HTTP/1.1\r\n' + host + 'Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n')
    write('quarrow_http', 'wrong-host', 'GET / HTTP/1.1\r\nHost: evil.example:47271\r\n\r\n')


# ---- corvex -------------------------------------------------------------------

BLOB = '0707' + '0' * 148
SEED = '0' * 63 + '1'


def job(job_id, extra=''):
    return ('{"blob":"%s","job_id":"%s","target":"b88d0600","algo":"rx/0","height":3000000,"seed_hash":"%s"%s}'
            % (BLOB, job_id, SEED, extra))


def login_reply(rpc, job_text, extensions='["algo","nicehash","connect","tls","keepalive"]'):
    return ('{"id":1,"jsonrpc":"2.0","error":null,"result":{"id":"%s","job":%s,"extensions":%s,"status":"OK"}}'
            % (rpc, job_text, extensions))


def corvex():
    # byte 0: pool entry, byte 1: read size (0: one read)
    session = lines(
        login_reply('rpc-7', job('j1')),
        '{"jsonrpc":"2.0","method":"job","params":%s}' % job('j2', ',"sig_key":"' + 'ab' * 64 + '"'),
        '{"id":101,"jsonrpc":"2.0","error":null,"result":{"status":"OK"}}',
        '{"id":102,"jsonrpc":"2.0","error":{"code":-1,"message":"Low difficulty share"}}',
        '{"id":103,"jsonrpc":"2.0","error":null,"result":{"status":"KEEPALIVED"}}',
        '{"jsonrpc":"2.0","method":"client.reconnect","params":["pool2.invalid","3334"]}')
    write('corvex_stratum', 'session', b'\x00\x00' + session.encode())
    write('corvex_stratum', 'session-split-reads', b'\x00\x07' + session.encode())
    write('corvex_stratum', 'coin-cn', b'\x02\x00' + lines(login_reply('r', job('c1').replace('"algo":"rx/0",', ''))).encode())
    write('corvex_stratum', 'login-error', b'\x01\x00' + lines('{"id":1,"jsonrpc":"2.0","error":{"code":-1,"message":"Unauthenticated"}}').encode())
    write('corvex_stratum', 'job-before-login', b'\x00\x00' + lines('{"jsonrpc":"2.0","method":"job","params":%s}' % job('early')).encode())
    write('corvex_stratum', 'self-select', b'\x06\x00' + lines(login_reply('r', '{"job_id":"s1","target":"b88d0600","extra_nonce":"0011","pool_wallet":"4pool","height":1}')).encode())
    write('corvex_stratum', 'crlf-and-junk', b'\x03\x00' + ('not json\r\n\r\n' + login_reply('r', job('k1')) + '\r\n').encode())

    write('corvex_job', 'rx', b'\x00' + job('j9').encode())
    write('corvex_job', 'compact-target', b'\x01' + ('{"blob":"%s","job_id":"c","target":"ffffffff"}' % BLOB).encode())
    write('corvex_job', 'wide-target', b'\x02' + ('{"blob":"%s","job_id":"c","target":"0000000000ffffff","height":"12"}' % BLOB).encode())
    write('corvex_job', 'self-select', b'\x06' + b'{"job_id":"s2","target":"b88d0600","extra_nonce":"00ff","pool_wallet":"4w","height":5}')
    write('corvex_job', 'kawpow', b'\x07' + ('{"blob":"%s","job_id":"k","target":"00000000ffff0000","algo":"kawpow"}' % ('ab' * 40)).encode())

    # records "--": 'p' pause, 'k'+key, 'd' dataset ready, else flags (1 donation, 2 nicehash)
    # then fields: algorithm, id, blob, target, seed hash, signature key, height, pool wallet
    def mining(flags, algo, job_id, blob=BLOB, target='b88d0600', seed='', sig='', height='', wallet=''):
        return chr(flags) + '\n'.join((algo, job_id, blob, target, seed, sig, height, wallet))
    sep = '\n--\n'
    write('corvex_mining_job', 'user-donation-user', sep.join((
        mining(0x30, 'cn/r', 'a'), mining(0x31, 'cn/r', 'd', '0708' + '0' * 148),
        mining(0x30, 'cn/r', 'a'), mining(0x30, 'cn/r', 'a2'), mining(0x30, 'cn/r', 'b', '0709' + '0' * 148))))
    write('corvex_mining_job', 'keys-and-pause', sep.join((
        'kp', mining(0x30, 'cn/r', 'a'), 'kr', 'p', 'ke', 'kh', mining(0x32, 'cn/r', 'n', target='00000000ffff0000'))))
    write('corvex_mining_job', 'randomx-waits', sep.join((
        mining(0x30, 'rx/0', 'r1', seed=SEED, height='3000000'), 'd', mining(0x30, 'cn/r', 'c1'),
        mining(0x30, 'rx/0', 'r2', seed=SEED))))
    write('corvex_mining_job', 'signature', sep.join((
        mining(0x30, 'rx/0', 's1', seed=SEED, sig='ab' * 64), mining(0x30, 'cn/r', 's2', sig='cd' * 64))))
    write('corvex_mining_job', 'other-families', sep.join((
        mining(0x30, 'kawpow', 'k', 'ab' * 40, '00000000ffff0000'), mining(0x30, 'gr', 'g', 'ab' * 80, 'ffff0000'),
        mining(0x30, 'argon2/chukwav2', 'ar', BLOB), mining(0x30, 'cn-heavy/xhv', 'h', BLOB),
        mining(0x30, 'cn/r', 'w', '', '', wallet='4pool'))))
    write('corvex_mining_job', 'short-and-long-blobs', sep.join((
        mining(0x30, 'cn/r', 'short', '0707' + '00' * 10), mining(0x30, 'cn/r', 'long', 'ab' * 407),
        mining(0x30, 'cn/r', 'odd', 'abc'), mining(0x30, 'cn/r', 'zero-target', BLOB, '00000000'))))

    header = '00' * 31 + '01'
    kawpow_notify = ('{"id":null,"method":"mining.notify","params":["k1","%s","%s","00000000ffff0000",true,1234,"1b0404cb"]}'
                     % (header, '5' * 64))
    cb1 = '01000000' '01' + '0' * 64 + 'ffffffff' '20' '03a08601'
    gr_notify = ('{"id":null,"method":"mining.notify","params":["g1","%s","%s","ffffffff00",[],"00000020","1b0404cb","5f5e1000",true]}'
                 % ('1' * 64, cb1))
    notify = lines(
        '{"id":100,"jsonrpc":"2.0","error":null,"result":[[["mining.notify","s1"]],"0x1a2b",4]}',
        '{"id":101,"jsonrpc":"2.0","error":null,"result":true}',
        kawpow_notify,
        '{"id":102,"jsonrpc":"2.0","error":null,"result":true}',
        '{"id":null,"method":"mining.set_extranonce","params":["00ff"]}',
        '{"id":103,"jsonrpc":"2.0","result":null,"error":[21,"Job not found",null]}')
    write('corvex_notify', 'kawpow', b'\x00\x00' + notify.encode())
    write('corvex_notify', 'kawpow-split', b'\x00\x05' + notify.encode())
    write('corvex_notify', 'ghostrider', b'\x01\x00' + lines(
        '{"id":100,"jsonrpc":"2.0","error":null,"result":[[],"00000001",4]}',
        '{"id":101,"jsonrpc":"2.0","error":null,"result":true}',
        '{"id":null,"method":"mining.set_difficulty","params":[0.5]}',
        gr_notify,
        '{"id":102,"jsonrpc":"2.0","error":null,"result":false}').encode())
    write('corvex_notify', 'authorize-refused', b'\x02\x00' + lines(
        '{"id":100,"jsonrpc":"2.0","error":null,"result":[[],"123456789a"]}',
        '{"id":101,"jsonrpc":"2.0","result":null,"error":[24,"Unauthorized worker",null]}').encode())
    write('corvex_notify', 'switching-to-notify', b'\x04\x00' + lines(
        '{"id":1,"jsonrpc":"2.0","error":null,"result":{"id":"rpc3","algo":"kawpow","extra_nonce":"0x1a2b"}}',
        kawpow_notify).encode())
    write('corvex_notify', 'switching-classic', b'\x05\x00' + lines(login_reply('rpc1', job('c1'))).encode())

    # byte 0: host form, byte 1: read size; the proxy's greeting and connect replies
    write('corvex_socks5', 'ipv4', b'\x00\x00' + b'\x05\x00' + b'\x05\x00\x00\x01\x7f\x00\x00\x01\x0d\x05' + b'pool bytes\n')
    write('corvex_socks5', 'ipv6-split', b'\x01\x01' + b'\x05\x00' + b'\x05\x00\x00\x04' + bytes(16) + b'\x0d\x05')
    write('corvex_socks5', 'name', b'\x02\x03' + b'\x05\x00' + b'\x05\x00\x00\x03\x0cpool.invalid\x0d\x05{"id":1}\n')
    write('corvex_socks5', 'refused', b'\x00\x00' + b'\x05\x00' + b'\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00')
    write('corvex_socks5', 'auth-wanted', b'\x03\x00' + b'\x05\x02')

    config = '''{
    // a comment
    "api": {"id": null, "worker-id": "rig-1"},
    "http": {"enabled": true, "host": "127.0.0.1", "port": 8080, "access-token": "t0ken", "restricted": true},
    "autosave": true,
    "background": false,
    "colors": true,
    "title": "miner",
    "log-file": null,
    "print-time": 60,
    "dns": {"ipv6": false, "ttl": 30},
    "tls": {"enabled": false, "protocols": null, "cert": null, "cert_key": null},
    "user-agent": null,
    "verbose": 1,
    "watch": true,
    "pools": [
        {"algo": "rx/0", "coin": null, "url": "stratum+ssl://pool.invalid:443", "user": "wallet", "pass": "x",
         "rig-id": "r1", "nicehash": false, "keepalive": 30, "enabled": true, "tls": true, "sni": true,
         "tls-fingerprint": null, "daemon": false, "self-select": null, "submit-to-origin": false},
        {"url": "pool.invalid:3333", "user": "w2", "coin": "monero", "socks5": "127.0.0.1:1080"},
        {"url": "node.invalid:18081", "daemon": true, "daemon-poll-interval": 1000, "daemon-zmq-port": 18083},
        {"url": "pool.invalid:3334", "self-select": "node.invalid:18081", "submit-to-origin": true},
    ],
    "retries": 5,
    "retry-pause": 5,
    "cpu": {"enabled": true, "huge-pages": true, "huge-pages-jit": false, "hw-aes": null, "priority": null,
            "memory-pool": false, "yield": true, "max-threads-hint": 100, "asm": true, "argon2-impl": null,
            "rx": [0, 1, [2, 3]], "cn": [[1, 0], [1, 2]], "cn-lite": "rx", "*": {"intensity": 2, "threads": 4, "affinity": -1}},
    "randomx": {"init": -1, "init-avx2": -1, "mode": "auto", "1gb-pages": false, "rdmsr": true, "wrmsr": true,
                "cache_qos": false, "numa": true, "scratchpad_prefetch_mode": 1},
    "opencl": {"enabled": false, "cache": true, "loader": null, "platform": "AMD", "adl": true,
               "cn/0": false, "rx": [{"index": 0, "intensity": 256, "worksize": 8, "threads": [-1, -1]}]},
    "cuda": {"enabled": false, "loader": null, "nvml": true},
    "pause-on-battery": false,
    "pause-on-active": false,
}
'''
    write('corvex_config', 'full', config)
    write('corvex_config', 'bom', b'\xef\xbb\xbf{"pools":[{"url":"pool.invalid:3333"}]}')
    write('corvex_config', 'error', '{\n    "pools": [\n        {"url": "pool.invalid:3333",}\n    ]\n    "x": 1\n}\n')
    write('corvex_config', 'root-array', '[{"url":"pool.invalid:3333"}]')

    def args(*a):
        return '\0'.join(a)
    write('corvex_options', 'pool', args('-o', 'pool.invalid:3333', '-u', 'wallet', '-p', 'x', '-a', 'rx/0', '-k', '--tls'))
    write('corvex_options', 'many', args('--url=stratum+tcp://pool.invalid:3333', '--user=w', '--rig-id=r', '--nicehash',
                                          '--coin=monero', '--http-port=8080', '--http-access-token=t', '--http-no-restricted',
                                          '--print-time=10', '--donate-level=1', '--retries=3', '--retry-pause=1',
                                          '-x', '127.0.0.1:1080', '--tls-fingerprint=' + 'ab' * 32, '--dns-ipv6',
                                          '--dns-ttl=60', '--log-file=miner.log', '--no-color', '--verbose'))
    write('corvex_options', 'two-pools', args('-o', 'a.invalid:1', '-u', 'w1', '-o', 'b.invalid:2', '-u', 'w2', '--daemon',
                                               '--self-select=node.invalid:18081', '--submit-to-origin'))
    write('corvex_options', 'help', args('--help'))
    write('corvex_options', 'positional', args('-o', 'a.invalid:1', 'stray'))
    write('corvex_options', 'miner', args('-o', 'a.invalid:1', '-t', '4', '--av=2', '--cpu-affinity=0x5', '--cpu-priority=3',
                                           '--cpu-max-threads-hint=50', '--cpu-memory-pool=-1', '--randomx-mode=light',
                                           '--randomx-init=2', '--randomx-1gb-pages', '--randomx-wrmsr=-1', '--no-huge-pages',
                                           '--pause-on-battery', '--pause-on-active=60', '--opencl', '--opencl-devices=0,1',
                                           '--opencl-platform=1', '--cuda', '--no-cpu'))
    write('corvex_options', 'bench', args('--bench=1M', '--seed=' + SEED, '--hash=0123456789abcdef', '--submit', '--stress'))

    # byte 0: access (0 restricted without a token, 1 unrestricted with the
    # token, 2 restricted with it), byte 1: write size; a client's requests
    def api(method, url, headers='', body=''):
        if body:
            headers += 'Content-Length: %d\r\n' % len(body)
        return '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n%s' % (method, url, headers, body)
    bearer = 'Authorization: Bearer access-token-SECRET-2\r\n'
    jsonType = 'Content-Type: application/json\r\n'
    write('corvex_http_api', 'summary', b'\x00\x00' + (api('GET', '/1/summary') + api('GET', '/2/summary') + api('GET', '/api.json')).encode())
    write('corvex_http_api', 'summary-token', b'\x02\x05' + api('GET', '/2/summary', bearer + 'Connection: close\r\n').encode())
    write('corvex_http_api', 'config', b'\x01\x00' + api('GET', '/1/config', bearer).encode())
    write('corvex_http_api', 'config-put', b'\x01\x00' + api('PUT', '/2/config', bearer + jsonType,
          '{"pools":[{"url":"pool2.invalid:3333","user":"w","pass":"x"}],"http":{"enabled":true,"port":0},"api":{"worker-id":"r"}}').encode())
    write('corvex_http_api', 'json-rpc', b'\x01\x00' + (
        api('POST', '/json_rpc', bearer + jsonType, '{"id":1,"jsonrpc":"2.0","method":"pause"}') +
        api('POST', '/json_rpc', bearer + jsonType, '{"id":"a","jsonrpc":"2.0","method":"resume","params":{}}') +
        api('POST', '/json_rpc', bearer + jsonType, '{"id":2,"jsonrpc":"2.0"}') +
        api('POST', '/json_rpc', bearer + jsonType, '{"id":3,')).encode())
    write('corvex_http_api', 'refused', b'\x02\x00' + (
        api('GET', '/1/summary', 'Authorization: Bearer wrong\r\n') +
        api('POST', '/json_rpc', bearer, '{"method":"stop"}') +
        api('PATCH', '/1/config', bearer) + api('OPTIONS', '/1/summary') + api('GET', '/favicon.ico')).encode())
    write('corvex_http_api', 'tls-hello', b'\x00\x00' + bytes.fromhex('16030100a5010000a10303') + bytes(32))
    write('corvex_http_api', 'chunked', b'\x01\x03' + (
        'POST /json_rpc HTTP/1.1\r\n' + bearer + jsonType + 'Transfer-Encoding: chunked\r\n\r\n'
        'f\r\n{"method":"paus\r\n3\r\ne"}\r\n0\r\n\r\n').encode())

    # The configuration as GET shows it (secrets masked), sent back as is and
    # with one pool reached another way.
    pool0 = '{"url": "pool.invalid:3333", "user": "wallet", "pass": "********", "spend-secret-key": "********"%s}'
    pool1 = '{"url": "other.invalid:443", "user": "wallet", "pass": "********", "tls": true, "socks5": "127.0.0.1:1080"}'
    shown = '{"pools": [%s, ' + pool1 + '], "http": {"enabled": true, "host": "127.0.0.1", "port": 0, ' \
            '"access-token": "********", "restricted": false}, "autosave": false, "watch": false}'
    write('corvex_config_put', 'as-shown', shown % (pool0 % ''))
    write('corvex_config_put', 'new-proxy', shown % (pool0 % ', "socks5": "127.0.0.1:9050"'))
    write('corvex_config_put', 'tls-on', shown % (pool0 % ', "tls": true'))
    write('corvex_config_put', 'daemon', shown % (pool0 % ', "daemon": true'))
    write('corvex_config_put', 'swapped', '{"pools": [' + pool1 + ', ' + (pool0 % '') + ']}')
    write('corvex_config_put', 'comments', '{/* c */ "pools": [' + (pool0 % '') + '] // end\n}')


# ---- coin daemons ------------------------------------------------------------

def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7f
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)

# A CryptoNote block template in the plain layout (Wownero from version 18
# with its signature field, Zephyr with its header and outputs).
def template(major=16, wownero=False, zephyr=False, outputs=1, output_type=3, extra=None, tx_count=0, height=3000000, mm_tag=False):
    if extra is None:
        extra = b'\x01' + BASE_POINT + b'\x02\x08' + bytes(range(1, 9))
        if mm_tag:
            extra += b'\x03\x21' + bytes([0x55]) * 33
    b = bytes([major, 16]) + varint(1700000000) + bytes([0x11]) * 32 + bytes(4)
    if wownero and major >= 18:
        b += bytes([0x22]) * 64 + b'\x34\x12'
    if zephyr:
        b += bytes([0x66]) * 120
    b += varint(2) + varint(height + 60) + varint(1) + b'\xff' + varint(height)
    b += varint(outputs)
    if zephyr:
        b += varint(600000000000) + b'\x02' + bytes([0x33]) * 32 + varint(3) + b'ZPH' + b'\x7a'
        for i in range(1, outputs):
            b += varint(1000) + b'\x02' + bytes([0x34 + i]) * 32 + varint(4) + b'ZSD1' + b'\x7b'
    else:
        b += varint(600000000000) + bytes([output_type]) + bytes([0x33]) * 32
        if output_type == 3:
            b += b'\x7a'
    b += varint(len(extra)) + extra
    if zephyr:
        b += varint(0) + varint(0) + varint(0)
    b += b'\x00' + varint(tx_count)
    for i in range(tx_count):
        b += bytes([0x50 + i]) * 32
    return b


BASE_POINT = bytes.fromhex('58' + '66' * 31)


def node():
    coins = ((0, 'monero', template()), (1, 'wownero', template(major=18, wownero=True)),
             (2, 'zephyr', template(zephyr=True, outputs=3)), (3, 'none', template(mm_tag=True, tx_count=3)))
    for coin, name, blob in coins:
        write('corvex_block_template', name + '-raw', bytes([coin, 0]) + blob)
        write('corvex_block_template', name + '-hex', bytes([coin, 1]) + blob.hex().encode())
    write('corvex_block_template', 'txs-json', b'\x00\x02' + template(tx_count=7, mm_tag=True).hex().encode())
    write('corvex_block_template', 'wownero-old', b'\x01\x00' + template(major=17, wownero=True))
    write('corvex_block_template', 'no-extra-nonce', b'\x00\x00' + template(extra=b'\x01' + BASE_POINT))
    write('corvex_block_template', 'output-type-2', b'\x00\x00' + template(output_type=2))

    # byte 0: entry; records "--" apart, the first byte of each its kind
    def reply(result):
        return '{"id":ID,"jsonrpc":"2.0","result":%s}' % result

    def job(blob, difficulty=5000, height=3000000):
        hashing = blob[:39].hex() + '11' * 32 + '01'
        return reply('{"blocktemplate_blob":"%s","blockhashing_blob":"%s","difficulty":%d,"height":%d,'
                     '"prev_hash":"%s","seed_hash":"%s","status":"OK"}' % (blob.hex(), hashing, difficulty, height, '11' * 32, SEED))

    def records(*items):
        return '\n--\n'.join(items).encode()
    mon = template()
    write('corvex_node', 'monero', b'\x00' + records(
        '0' + job(mon), '6', '0{"height":3000000,"hash":"%s"}' % ('11' * 32), '7',
        '1' + reply('{"status":"OK"}'), '0' + job(mon, height=3000001),
        '0' + '{"id":ID,"jsonrpc":"2.0","error":{"code":-7,"message":"Block not accepted"}}'))
    write('corvex_node', 'wownero-signed', b'\x01' + records(
        '0' + job(template(major=18, wownero=True)), '7', '0' + reply('{"status":"OK"}'),
        '0' + job(template(major=17, wownero=True)), '7'))
    write('corvex_node', 'wownero-no-key', b'\x02' + records('0' + job(template(major=18, wownero=True))))
    write('corvex_node', 'zephyr', b'\x03' + records('0' + job(template(zephyr=True, outputs=2)), '7'))
    write('corvex_node', 'getinfo', b'\x04' + records(
        '0' + job(mon), '6', '0{"height":3000000}', '0{"height":3000001,"top_block_hash":"%s"}' % ('22' * 32),
        '0' + reply('{"top_block_hash":"%s"}' % ('33' * 32)), '4', '6', '5'))
    write('corvex_node', 'bad-answers', b'\x00' + records(
        '0not json', '0' + reply('{"blocktemplate_blob":""}'), '0' + reply('{"blocktemplate_blob":"zz"}'),
        '0' + job(mon, difficulty=0)))

    # byte 0: caller, byte 1: read size; records "--" apart, each one's first
    # byte its kind, an answer's rest the server's bytes
    def http(body, status='200 OK', framing='length', ctype='application/json'):
        head = 'HTTP/1.1 %s\r\nContent-Type: %s\r\nServer: fuzz\r\n' % (status, ctype)
        if framing == 'length':
            return head + 'Content-Length: %d\r\n\r\n%s' % (len(body), body)
        if framing == 'chunked':
            half = len(body) // 2
            chunks = ''.join('%x\r\n%s\r\n' % (len(c), c) for c in (body[:half], body[half:]) if c)
            return head + 'Transfer-Encoding: chunked\r\n\r\n' + chunks + '0\r\nX-Trailer: 1\r\n\r\n'
        return head + 'Connection: close\r\n\r\n' + body
    write('corvex_http_client', 'monero', b'\x00\x00' + records(
        '0' + http(job(mon)), '5', '0' + http('{"height":3000000,"hash":"%s"}' % ('11' * 32), framing='chunked'),
        '6', '1' + http(reply('{"status":"OK"}'), framing='close'), '0' + http(job(mon, height=3000001)),
        '0' + http('{"id":ID,"jsonrpc":"2.0","error":{"code":-7,"message":"Block not accepted"}}')))
    write('corvex_http_client', 'zephyr-split', b'\x01\x07' + records(
        '0' + http(job(template(zephyr=True, outputs=2)), framing='chunked'), '6', '4', '5'))
    write('corvex_http_client', 'daemon-errors', b'\x00\x00' + records(
        '0' + http('', status='500 Internal Server Error'), '5', '0' + http('<html>busy</html>', ctype='text/html'),
        '5', '0HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"id":ID', '5', '0HTTP/1.1 2OO OK\r\n\r\n'))
    write('corvex_http_client', 'self-select', b'\x04\x00' + records(
        '0' + http(job(mon, difficulty=1)), '6', '0' + http(reply('{"status":"OK"}')), '0' + http(job(mon), framing='chunked'),
        '0' + http('{"id":ID,"jsonrpc":"2.0","error":{"code":-9,"message":"Core is busy"}}'), '5',
        '0' + http(reply('{"height":5}'))))
    write('corvex_http_client', 'verify', b'\x02\x00' + records(
        '0' + http('{"hash":"%016X","size":16,"algo":"rx/wow","seed":"0000000000000000"}' % 0x1234),
        '5', '5', '0' + http('{}', framing='chunked')))
    write('corvex_http_client', 'verify-refused', b'\x02\x00' + records(
        '0' + http('{"error":"no such benchmark"}', status='404 Not Found')))
    write('corvex_http_client', 'submit', b'\x03\x00' + records(
        '5', '0' + http('{"token":"t2","id":"b17","seed":"0a0b0c0d"}'), '0' + http('{}', framing='close'), '5',
        '0' + http('{}')))
    write('corvex_http_client', 'submit-bad-token', b'\x03\x03' + records(
        '5', '0' + http('{"token":"t 2\\r\\nX: 1","id":"../b17?x","seed":"0a0b0c0d"}'), '4', '5'))

    # byte 0: read size, byte 1: the write that fails (0: none); the daemon's bytes
    greeting = b'\xff' + bytes(8) + b'\x7f\x03\x00' + b'NULL' + bytes(16) + b'\x01' + bytes(31)
    ready = b'\x04\x19\x05READY\x0bSocket-Type\x00\x00\x00\x03PUB'
    topic = b'json-minimal-chain_main'
    message = b'\x01' + bytes([len(topic)]) + topic + b'\x00\x05{"a":1}'
    write('corvex_zmq', 'session', b'\x00\x00' + greeting + ready + message + message)
    write('corvex_zmq', 'session-split', b'\x07\x00' + greeting + ready + message)
    write('corvex_zmq', 'long-frame', b'\x00\x00' + greeting + ready + b'\x02' + (300).to_bytes(8, 'big') + b'x' * 300)
    write('corvex_zmq', 'command-frame', b'\x00\x00' + greeting + ready + b'\x04\x04PING' + message)
    write('corvex_zmq', 'write-fails', b'\x00\x03' + greeting + ready)
    write('corvex_zmq', 'bad-greeting', b'\x00\x00' + b'\xff' + bytes(8) + b'\x7f\x02')


# ---- vashmore -----------------------------------------------------------------

HEADER = '1' * 64
SEEDH = '2' * 64
TARGET = '0x00000000ffff0000000000000000000000000000000000000000000000000000'


def vashmore():
    # byte 0: pool address (dialect 0, 1, 2, 3, automatic), byte 1: read size
    d0 = lines('{"id":1,"result":true,"error":null}',
               '{"id":3,"result":true,"error":null}',
               '{"id":0,"method":"mining.notify","params":["job1","0x%s","0x%s","0x00ff00ff00ff"]}' % (HEADER, SEEDH),
               '{"id":40,"result":null,"error":null}',
               '{"id":5,"method":"client.get_version","params":["?"]}',
               '{"id":0,"method":"mining.set_difficulty","params":[2]}',
               '{"id":9,"result":false,"error":"rate"}')
    write('vashmore_stratum', 'stratum', b'\x00\x00' + d0.encode())
    write('vashmore_stratum', 'stratum-split', b'\x00\x09' + ('this is not json\n   \t \n' + d0).encode())
    write('vashmore_stratum', 'ethproxy', b'\x01\x00' + lines(
        '{"id":1,"jsonrpc":"2.0","result":true}',
        '{"id":5,"jsonrpc":"2.0","result":["0x%s","0x%s","%s","0x10"]}' % (HEADER, SEEDH, TARGET),
        '{"id":0,"jsonrpc":"2.0","result":["0x%s","0x%s","%s","0x9660181"]}' % (SEEDH, SEEDH, TARGET),
        '{"id":40,"jsonrpc":"2.0","result":true}').encode())
    write('vashmore_stratum', 'nicehash', b'\x02\x00' + lines(
        '{"id":1,"result":[["mining.notify","ae6812eb4cd7735a302a8a9dd95cf71f","EthereumStratum/1.0.0"],"080c"],"error":null}',
        '{"id":3,"result":true,"error":null}',
        '{"id":null,"method":"mining.set_difficulty","params":[0.5]}',
        '{"id":null,"method":"mining.set_extranonce","params":["af4c"]}',
        '{"id":null,"method":"mining.notify","params":["bf0488aa","%s","%s",true]}' % (SEEDH, HEADER),
        '{"id":40,"result":true,"error":null}').encode())
    es2 = lines(
        '{"id":1,"result":{"encoding":"plain","maxerrors":5,"node":"n1","proto":"EthereumStratum/2.0.0","resume":1,"timeout":30}}',
        '{"id":2,"result":"s-12345"}',
        '{"id":3,"result":"w-1"}',
        '{"method":"mining.set","params":{"epoch":"a","extranonce":"af4c","target":"00000000ffff","timeout":"6","algo":"ethash"}}',
        '{"method":"mining.notify","params":["j2","a1","11","0"]}',
        '{"id":40,"error":{"code":21,"message":"stale"}}',
        '{"method":"mining.bye"}')
    write('vashmore_stratum', 'ethereumstratum2', b'\x03\x00' + es2.encode())
    write('vashmore_stratum', 'auto-fallback', b'\x04\x00' + lines(
        '{"id":1,"error":{"code":-1,"message":"unknown method"}}',
        '{"id":1,"result":[["mining.notify","x","EthereumStratum/1.0.0"],"080c"],"error":null}',
        '{"id":3,"result":true}').encode())
    write('vashmore_stratum', 'auto-es2', b'\x04\x00' + es2.encode())

    # byte 0: waiting request (0-1 work poll, 2-4 solution, 5 hash rate) and node form; the answer
    def http(body, status='200 OK'):
        return 'HTTP/1.0 %s\r\nContent-Type: application/json\r\n\r\n%s\n' % (status, body)
    write('vashmore_getwork', 'work', b'\x00' + http('{"id":1,"jsonrpc":"2.0","result":["0x%s","0x%s","%s"]}' % (HEADER, SEEDH, TARGET)).encode())
    write('vashmore_getwork', 'work-path', b'\x06' + http('{"id":0,"jsonrpc":"2.0","result":["0x%s","0x%s","%s"]}' % (HEADER, SEEDH, TARGET)).encode())
    write('vashmore_getwork', 'solution', b'\x02' + http('{"id":40,"jsonrpc":"2.0","result":true}').encode())
    write('vashmore_getwork', 'solution-refused', b'\x03' + http('{"id":41,"jsonrpc":"2.0","result":false}').encode())
    write('vashmore_getwork', 'rate', b'\x05' + http('{"id":9,"jsonrpc":"2.0","result":true}').encode())
    write('vashmore_getwork', 'error', b'\x00' + http('{"id":1,"jsonrpc":"2.0","error":{"code":-32000,"message":"no work"}}').encode())
    write('vashmore_getwork', 'status-500', b'\x00' + b'HTTP/1.0 500 Internal Server Error\r\n\r\n')
    write('vashmore_getwork', 'two-messages', b'\x00' + ('HTTP/1.1 200 OK\r\n\r\n{"id":1,"result":["0x%s","0x%s","%s"]}\r\n{"id":1,"result":true}\r\n\r\n{"id":2}' % (HEADER, SEEDH, TARGET)).encode())

    # byte 0: access (open, read-only, password), byte 1: read size
    calls = ['{"id":1,"jsonrpc":"2.0","method":"miner_ping"}',
             '{"id":2,"jsonrpc":"2.0","method":"miner_getstat1"}',
             '{"id":3,"jsonrpc":"2.0","method":"miner_getstatdetail"}',
             '{"id":4,"jsonrpc":"2.0","method":"miner_getconnections"}',
             '{"id":5,"jsonrpc":"2.0","method":"miner_getscramblerinfo"}',
             '{"id":6,"jsonrpc":"2.0","method":"miner_setscramblerinfo","params":{"noncescrambler":"0x1234","segmentwidth":38}}',
             '{"id":7,"jsonrpc":"2.0","method":"miner_pausegpu","params":{"index":1,"pause":true}}',
             '{"id":8,"jsonrpc":"2.0","method":"miner_pausegpu","params":{"index":1,"pause":false}}',
             '{"id":9,"jsonrpc":"2.0","method":"miner_addconnection","params":{"uri":"stratum+tcp://w@pool-d.invalid:4444"}}',
             '{"id":10,"jsonrpc":"2.0","method":"miner_setactiveconnection","params":{"index":1}}',
             '{"id":11,"jsonrpc":"2.0","method":"miner_setactiveconnection","params":{"URI":"getwork://pool-c.invalid:8545"}}',
             '{"id":12,"jsonrpc":"2.0","method":"miner_removeconnection","params":{"index":2}}',
             '{"id":13,"jsonrpc":"2.0","method":"miner_setverbosity","params":{"verbosity":1}}',
             '{"id":"s","jsonrpc":"2.0","method":"miner_shuffle"}',
             '{"id":14,"jsonrpc":"2.0","method":"miner_reboot"}',
             '{"id":15,"jsonrpc":"2.0","method":"nonexistent"}',
             'not json at all']
    write('vashmore_api', 'calls', b'\x00\x00' + lines(*calls).encode())
    write('vashmore_api', 'calls-split', b'\x00\x0b' + lines(*calls).encode())
    write('vashmore_api', 'read-only', b'\x01\x00' + lines(*calls[5:12]).encode())
    write('vashmore_api', 'password', b'\x02\x00' + lines('{"id":1,"jsonrpc":"2.0","method":"miner_ping"}',
                                                          '{"id":2,"jsonrpc":"2.0","method":"api_authorize","params":{"psw":"wrong"}}',
                                                          '{"id":3,"jsonrpc":"2.0","method":"api_authorize","params":{"psw":"secret"}}',
                                                          '{"id":4,"jsonrpc":"2.0","method":"miner_getstat1"}').encode())
    write('vashmore_api', 'status-page', b'\x00\x00' + b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
    write('vashmore_api', 'http-post', b'\x00\x03' + b'POST /getstat1 HTTP/1.0\r\n\r\n')
    write('vashmore_api', 'http-404', b'\x01\x00' + b'GET /nothing HTTP/1.1\r\n\r\n')

    for name, uri in (('stratum', 'stratum+tcp://0xwallet.rig:pass@pool.invalid:4444'),
                      ('tls-ipv6', 'stratum2+tls12://wallet@[::1]:4444/path?x=1#frag'),
                      ('quoted', 'stratums://`user.with.dots`.`rig:1`:`p@ss`@eu1.pool.invalid:5555'),
                      ('getwork', 'http://127.0.0.1:8545/rpc'),
                      ('encoded', 'stratum1+ssl://us%65r%2Eone:pa+ss@host-1.invalid:99999'),
                      ('simulation', 'simulation://localhost:0'),
                      ('quarrow-gpu', 'stratum+tcp://ETH:0xabc.laptop-GPU#ref-1@127.0.0.2:4444')):
        write('vashmore_uri', name, uri)


if __name__ == '__main__':
    for part in (quarrow, corvex, node, vashmore):
        part()
    sys.exit(0)
