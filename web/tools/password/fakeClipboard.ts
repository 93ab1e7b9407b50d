// Test helper: an in-memory clipboard in place of navigator.clipboard, which jsdom
// lacks. `refuse` makes the next writes reject, as a denied clipboard does.
export interface FakeClipboard {
  text: string;
  refuse: boolean;
  writes: string[];
  restore(): void;
}

export function installFakeClipboard(): FakeClipboard {
  const had = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
  const fake: FakeClipboard = {
    text: '',
    refuse: false,
    writes: [],
    restore() {
      if (had) Object.defineProperty(navigator, 'clipboard', had);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    },
  };
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (t: string) => {
        if (fake.refuse) return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
        fake.text = t;
        fake.writes.push(t);
        return Promise.resolve();
      },
      readText: () => Promise.resolve(fake.text),
    },
  });
  return fake;
}
