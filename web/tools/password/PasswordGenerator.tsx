// The password generator panel: a password drawn over the chosen alphabet, its
// strength, copy with clipboard clearing, and the in-memory list of copied passwords.
import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import { copyWithAutoClear, useCopiedMark } from './clipboard';
import {
  addPasswordHistory,
  entropyBits,
  formatAgo,
  lookAlikeChars,
  passwordAlphabet,
  passwordCharsets,
  randomPassword,
  readPasswordHistory,
  storePasswordHistory,
  type CharsetName,
  type PasswordHistoryEntry,
} from './password';
import { toolCardStyle, toolLabelStyle } from './styles';

const allSets: ReadonlySet<CharsetName> = new Set(passwordCharsets.map(([name]) => name));

function bitsColor(bits: number): string {
  if (bits >= 100) return 'var(--accText)';
  if (bits >= 60) return 'var(--tx)';
  return 'var(--warnDeep)';
}

const checkRow: CSSProperties = { display: 'flex', alignItems: 'center', gap: 10, cursor: 'pointer', fontSize: 12.5 };
const sample: CSSProperties = { fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx3)' };

export function PasswordGenerator() {
  const [length, setLength] = useState(20);
  const [sets, setSets] = useState<ReadonlySet<CharsetName>>(allSets);
  const [avoid, setAvoid] = useState(false);
  const [password, setPassword] = useState('');
  const [hidden, setHidden] = useState(false);
  const [copied, showCopied, clearCopied] = useCopiedMark(1600);
  const [history, setHistory] = useState<readonly PasswordHistoryEntry[]>(readPasswordHistory);
  const [revealed, setRevealed] = useState<string | null>(null);

  const alphabet = useMemo(() => passwordAlphabet(sets, avoid), [sets, avoid]);
  const bits = entropyBits(length, [...alphabet].length);

  const regenerate = () => {
    setPassword(randomPassword(length, alphabet));
    clearCopied();
  };
  // A new password whenever the length or the alphabet changes, and once at the start.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => regenerate(), [length, alphabet]);

  const copy = (text: string, textBits: number, isCurrent: boolean) => {
    if (text === '') return;
    copyWithAutoClear(text).then(
      () => {
        if (isCurrent) showCopied('current');
        setHistory((list) => {
          const next = addPasswordHistory(list, text, textBits, Date.now());
          if (next !== list) storePasswordHistory(next);
          return next;
        });
      },
      () => {
        if (isCurrent) clearCopied();
      },
    );
  };

  const toggleSet = (name: CharsetName) =>
    setSets((s) => {
      const next = new Set(s);
      if (!next.delete(name)) next.add(name);
      return next;
    });

  const clearHistory = () => {
    setHistory([]);
    setRevealed(null);
    storePasswordHistory([]);
  };

  return (
    <div style={{ maxWidth: 720, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div style={toolCardStyle}>
        <div style={toolLabelStyle}>Password</div>
        {alphabet === '' ? (
          <div data-testid="password" style={{ marginTop: 8, color: 'var(--badDeep)', fontSize: 13 }}>
            Pick at least one character set
          </div>
        ) : (
          <div
            data-testid="password"
            style={{ marginTop: 8, fontFamily: monoFont, fontSize: 17, color: 'var(--tx)', wordBreak: 'break-all' }}
          >
            {hidden ? '•'.repeat([...password].length) : password}
          </div>
        )}
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 12, flexWrap: 'wrap' }}>
          <Button tone="accent" onClick={regenerate}>
            Regenerate
          </Button>
          <Button onClick={() => copy(password, bits, true)}>{copied === 'current' ? 'Copied' : 'Copy'}</Button>
          <Button tone="ghost" onClick={() => setHidden((h) => !h)}>
            {hidden ? 'Show' : 'Hide'}
          </Button>
          <span style={{ flex: 1 }} />
          <span data-testid="entropy" style={{ fontFamily: monoFont, fontSize: 12, color: bitsColor(bits) }}>
            {bits + ' bits of entropy'}
          </span>
        </div>
      </div>

      <div>
        <div style={toolLabelStyle}>
          Length <span style={{ color: 'var(--tx)' }}>{length}</span>
        </div>
        <input
          type="range"
          aria-label="Length"
          min={4}
          max={128}
          step={1}
          value={length}
          onChange={(e) => setLength(Number(e.target.value))}
          style={{ width: '100%', accentColor: 'var(--acc)' }}
        />
      </div>

      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <div style={toolLabelStyle}>Include</div>
        {passwordCharsets.map(([name, chars]) => (
          <label key={name} style={checkRow}>
            <input type="checkbox" checked={sets.has(name)} onChange={() => toggleSet(name)} />
            <span style={{ minWidth: 70 }}>{name.charAt(0).toUpperCase() + name.slice(1)}</span>
            <span style={sample}>{chars.slice(0, 14) + '…'}</span>
          </label>
        ))}
        <label style={checkRow}>
          <input type="checkbox" checked={avoid} onChange={() => setAvoid((a) => !a)} />
          <span>Avoid look-alike characters</span>
          <span style={sample}>{lookAlikeChars}</span>
        </label>
      </div>

      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <span style={toolLabelStyle}>
            History <span style={{ color: 'var(--tx2)' }}>{history.length}</span>
          </span>
          {history.length > 0 ? (
            <Button tone="ghost" small onClick={clearHistory}>
              Clear history
            </Button>
          ) : null}
        </div>
        {history.length === 0 ? (
          <div style={{ color: 'var(--tx3)', fontSize: 12 }}>
            Nothing yet. A password is kept here only once you copy it — so the list holds the ones you actually used,
            not every one you generated.
          </div>
        ) : (
          <>
            <div
              style={{ display: 'flex', flexDirection: 'column', border: '1px solid var(--line)', borderRadius: 10 }}
            >
              {history.map((e, i) => {
                const shown = revealed === e.value;
                return (
                  <div
                    key={e.value}
                    data-testid="history-row"
                    style={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 10,
                      padding: '8px 12px',
                      borderTop: i === 0 ? 'none' : '1px solid var(--line)',
                    }}
                  >
                    <div style={{ flex: 1, minWidth: 0 }}>
                      <div
                        style={{
                          fontFamily: monoFont,
                          fontSize: 12.5,
                          wordBreak: 'break-all',
                          color: shown ? 'var(--tx)' : 'var(--tx2)',
                        }}
                      >
                        {shown ? e.value : '•'.repeat(Math.min([...e.value].length, 32))}
                      </div>
                      <div style={{ fontSize: 10.5, color: 'var(--tx3)', marginTop: 2 }}>
                        {e.bits + ' bits · ' + formatAgo(e.at)}
                      </div>
                    </div>
                    <Button tone="ghost" small onClick={() => setRevealed(shown ? null : e.value)}>
                      {shown ? 'Hide' : 'Show'}
                    </Button>
                    <Button small onClick={() => copy(e.value, e.bits, false)}>
                      Copy
                    </Button>
                  </div>
                );
              })}
            </div>
            <div style={{ color: 'var(--tx3)', fontSize: 11.5 }}>
              Kept in memory only and gone when Ovra closes — never written to disk or sent anywhere. Copied passwords
              are cleared from the clipboard after 30 seconds.
            </div>
          </>
        )}
      </div>
    </div>
  );
}
