#!/usr/bin/env python3
"""The floor of the script bridge's channel, natively on Linux, without Wine or the library.

A page calls a DevTools binding (Runtime.bindingCalled reaches this program over Chromium's
pipe) and this program answers each call with one Runtime.evaluate that resolves the page's
promise: the least any bridge over this channel can cost. Measured one call at a time and with
all calls in flight, by the page's own clock.

usage: devtools_floor.py [N] [chromium]    prints: floor: <sequential ms> <in flight ms per call>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

PAGE_SCRIPT = r"""
window.__waiting = new Map();
window.__answer = (id) => { const f = __waiting.get(id); __waiting.delete(id); f(); };
let __next = 0;
window.__ask = () => new Promise((resolve) => { const id = ++__next; __waiting.set(id, resolve);
                                                floorCall(String(id)); });
window.__bench = async (n) => {
  let t = performance.now();
  for (let i = 0; i < n; ++i) await __ask();
  const sequential = (performance.now() - t) / n;
  t = performance.now();
  await Promise.all(Array.from({length: n}, () => __ask()));
  const pipelined = (performance.now() - t) / n;
  return sequential.toFixed(4) + ' ' + pipelined.toFixed(4);
};
"""


class Pipe:
    def __init__(self, chromium):
        to_chromium_r, self.out = os.pipe()
        self.inp, from_chromium_w = os.pipe()
        self.profile = tempfile.mkdtemp(prefix='dz-floor-')

        def fds():
            os.dup2(to_chromium_r, 3)
            os.dup2(from_chromium_w, 4)

        self.process = subprocess.Popen(
            [chromium, '--headless', '--no-sandbox', '--remote-debugging-pipe',
             '--user-data-dir=' + self.profile, '--no-first-run', '--disable-crash-reporter',
             '--disable-breakpad', 'about:blank'],
            preexec_fn=fds, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self.buffer = b''
        self.next_id = 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.out, json.dumps(message).encode() + b'\0')
        return self.next_id

    def receive(self):
        while b'\0' not in self.buffer:
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise EOFError('Chromium closed its pipe')
            self.buffer += chunk
        end = self.buffer.index(b'\0')
        message, self.buffer = self.buffer[:end], self.buffer[end + 1:]
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get('id') == wanted:
                return message

    def close(self):
        try:
            self.send('Browser.close')
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    chromium = sys.argv[2] if len(sys.argv) > 2 else '/usr/bin/chromium'
    pipe = Pipe(chromium)
    try:
        target = pipe.call('Target.createTarget', {'url': 'about:blank'})['result']['targetId']
        session = pipe.call('Target.attachToTarget', {'targetId': target, 'flatten': True})[
            'result']['sessionId']
        pipe.call('Runtime.enable', None, session)
        pipe.call('Runtime.addBinding', {'name': 'floorCall'}, session)
        pipe.call('Runtime.evaluate', {'expression': PAGE_SCRIPT}, session)
        bench = pipe.send('Runtime.evaluate', {'expression': '__bench(%d)' % n,
                                               'awaitPromise': True, 'returnByValue': True},
                          session)
        while True:
            message = pipe.receive()
            if message.get('method') == 'Runtime.bindingCalled':
                pipe.send('Runtime.evaluate',
                          {'expression': '__answer(%s)' % message['params']['payload']}, session)
            elif message.get('id') == bench:
                print('floor:', message['result']['result']['value'])
                break
    finally:
        pipe.close()


if __name__ == '__main__':
    main()
