import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { currentWindow, listen, windowLabel } from '../../src/shell/bridge';
import { open, save } from '../../src/shell/dialogs';
import { openUrl } from '../../src/shell/opener';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge({ label: 'overlay-12' });
});
afterEach(() => fake.uninstall());

describe('shell wrappers', () => {
  it('reach the bridge that is installed at call time', async () => {
    expect(windowLabel()).toBe('overlay-12');
    await currentWindow().setTitle('x');
    expect(fake.windowCalls).toEqual([{ op: 'setTitle', args: ['x'] }]);
    await openUrl('https://example.org/a b');
    expect(fake.openedUrls).toEqual(['https://example.org/a b']);
    fake.dialogAnswer('save', '/tmp/out.png');
    const filters = [{ name: 'PNG image', extensions: ['png'] }];
    await expect(save({ defaultPath: 'Brenvik_x.png', filters })).resolves.toBe('/tmp/out.png');
    await expect(open()).resolves.toBeNull();
    expect(fake.dialogCalls[0]).toEqual({ kind: 'save', options: { defaultPath: 'Brenvik_x.png', filters } });
  });

  it('reject with the shell text, whatever form the shell threw', async () => {
    fake.bridge.opener.openUrl = () => Promise.reject(new Error('Command open_url not allowed by ACL'));
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Command open_url not allowed by ACL');
    fake.bridge.dialog.save = () => Promise.reject('dialog failed');
    await expect(save()).rejects.toBe('dialog failed');
  });

  it('listen answers a function that ends the subscription', async () => {
    const seen: unknown[] = [];
    const off = await listen('capture-done', (p) => seen.push(p));
    fake.emit('capture-done', '/pics/a.png');
    off();
    fake.emit('capture-done', '/pics/b.png');
    expect(seen).toEqual(['/pics/a.png']);
  });
});
