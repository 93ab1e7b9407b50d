// The application icon: the native icon of the executable when the host has one, else a
// coloured initial derived from the name.
import { useEffect, useState } from 'react';
import { cachedIcon, fetchAppIcon } from '../host/native';

export type ThemeName = 'dark' | 'light';

/** The first ASCII letter or digit of the name in upper case, else "?". */
export function initialGlyph(name: string): string {
  const c = name.replace(/[^A-Za-z0-9]/g, '').charAt(0);
  return c ? c.toUpperCase() : '?';
}

/** A hue from 0 to 359 that stays the same for the same name. */
export function nameHue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) % 360;
  return h;
}

export function glyphColors(name: string, theme: ThemeName): { glyph: string; iconBg: string; iconCol: string } {
  const h = nameHue(name);
  const dark = theme !== 'light';
  return {
    glyph: initialGlyph(name),
    iconBg: `hsl(${h} 58% 50% / ${dark ? '.17' : '.14'})`,
    iconCol: dark ? `hsl(${h} 72% 74%)` : `hsl(${h} 62% 32%)`,
  };
}

export interface AppIconProps {
  name: string;
  path: string;
  theme: ThemeName;
  size: number;
  radius: number;
  fontSize: number;
  blocked?: boolean;
}

const retryStepMs = 4000;
const maxFetches = 5;

export function AppIcon({ name, path, theme, size, radius, fontSize, blocked = false }: AppIconProps) {
  const [icon, setIcon] = useState<string | null | undefined>(() => cachedIcon(path));

  useEffect(() => {
    let live = true;
    let fetches = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;
    setIcon(cachedIcon(path));
    const ask = () => {
      fetches++;
      void fetchAppIcon(path).then((url) => {
        if (!live) return;
        if (url) setIcon(url);
        else if (fetches < maxFetches) retry = setTimeout(ask, retryStepMs * fetches);
      });
    };
    ask();
    return () => {
      live = false;
      clearTimeout(retry);
    };
  }, [path]);

  const box = {
    width: size,
    height: size,
    borderRadius: radius,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    overflow: 'hidden',
  } as const;

  if (icon) {
    return (
      <div style={box}>
        <img
          src={icon}
          alt=""
          draggable={false}
          onError={() => setIcon(null)}
          style={{
            maxWidth: '100%',
            maxHeight: '100%',
            objectFit: 'contain',
            ...(blocked ? { opacity: 0.45, filter: 'grayscale(1)' } : {}),
          }}
        />
      </div>
    );
  }
  const c = glyphColors(name, theme);
  return (
    <div
      aria-hidden="true"
      style={{
        ...box,
        background: blocked ? 'rgba(255,111,97,.12)' : c.iconBg,
        color: blocked ? 'var(--badDeep)' : c.iconCol,
        fontSize,
        fontWeight: 600,
      }}
    >
      {c.glyph}
    </div>
  );
}
