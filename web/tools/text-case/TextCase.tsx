// The text case converter: one input, every casing at once, each with its copy button.
import { useState } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import { copyText, toolLabelStyle, useCopiedMark } from '../password';
import { caseForms, textCounter } from './textCase';

export function TextCase() {
  const [text, setText] = useState('');
  const [copied, showCopied, clearCopied] = useCopiedMark(1500);

  // Every form is computed on each render (the random form too), and a copy button
  // writes the text of the render it belongs to: the one on screen at the click.
  const forms = caseForms.map(([name, hint, rule]) => ({ name, hint, value: text === '' ? '' : rule(text) }));

  const copy = (name: string, value: string) => {
    copyText(value).then(() => showCopied(name), clearCopied);
  };

  return (
    <div style={{ maxWidth: 860, display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={toolLabelStyle}>Text</div>
      <textarea
        aria-label="Text"
        placeholder="Paste or type anything"
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.target.value)}
        style={{
          height: 96,
          resize: 'vertical',
          padding: 10,
          borderRadius: 10,
          border: '1px solid var(--line2)',
          background: 'var(--bg2)',
          color: 'var(--tx)',
          fontFamily: 'inherit',
          fontSize: 13,
          outline: 'none',
        }}
      />
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <Button tone="ghost" small onClick={() => setText('')}>
          Clear
        </Button>
        <span data-testid="counter" style={{ fontFamily: monoFont, fontSize: 11, color: 'var(--tx3)' }}>
          {textCounter(text)}
        </span>
      </div>
      <div style={{ border: '1px solid var(--line)', borderRadius: 12, marginTop: 8 }}>
        {forms.map((f, i) => (
          <div
            key={f.name}
            data-form={f.name}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 14,
              padding: '10px 14px',
              borderTop: i === 0 ? 'none' : '1px solid var(--line)',
            }}
          >
            <div style={{ width: 170, flexShrink: 0 }}>
              <div style={{ fontSize: 12.5, color: 'var(--tx)' }}>{f.name}</div>
              <div style={{ fontSize: 10.5, color: 'var(--tx3)', marginTop: 2 }}>{f.hint}</div>
            </div>
            <div
              data-testid="value"
              style={{
                flex: 1,
                minWidth: 0,
                maxHeight: 58,
                overflowY: 'auto',
                fontFamily: monoFont,
                fontSize: 12.5,
                whiteSpace: 'pre-wrap',
                wordBreak: 'break-word',
                color: f.value === '' ? 'var(--tx3)' : 'var(--tx)',
              }}
            >
              {f.value === '' ? '—' : f.value}
            </div>
            <Button small disabled={f.value === ''} onClick={() => copy(f.name, f.value)}>
              {copied === f.name ? 'Copied' : 'Copy'}
            </Button>
          </div>
        ))}
      </div>
    </div>
  );
}
