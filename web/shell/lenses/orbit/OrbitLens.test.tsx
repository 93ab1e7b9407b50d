import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { OrbitLens } from './OrbitLens';

afterEach(cleanup);

const country = (code: string, name: string, lat: number, lon: number, bytes: number, connections = 3) => ({
  code,
  name,
  lat,
  lon,
  bytes,
  connections,
});
const world = {
  countries: [
    country('DE', 'Germany', 51, 10, 900_000),
    country('US', 'United States', 40, -100, 2_000_000, 7),
    country('JP', 'Japan', 35, 139, 500_000),
  ],
  home: { code: 'DE', lat: 51, lon: 10 },
};

const rows = () => within(screen.getByRole('complementary', { name: 'Destinations' })).getAllByRole('listitem');
const card = () => screen.queryByRole('group', { name: /details$/ });

describe('Orbit lens', () => {
  it('with nothing seen: the empty heading, rings, the centre reading YOU, no list', () => {
    const { container } = render(<OrbitLens data={{ countries: [], home: null }} accent="#7cc4ff" />);
    expect(screen.getByTestId('orbit-summary').textContent).toBe('No destinations seen yet');
    expect(container.querySelectorAll('svg circle[fill="none"]')).toHaveLength(4);
    expect(screen.getByText('YOU')).toBeTruthy();
    expect(screen.getByText('500 km')).toBeTruthy();
    expect(screen.getByText('20.0k km')).toBeTruthy();
  });

  it('plots the abroad rows as dots, lists every row, and counts the home volume', () => {
    const { container } = render(<OrbitLens data={world} accent="#7cc4ff" />);
    expect(screen.getByTestId('orbit-summary').textContent).toBe(
      '2 abroad · 900 KB at home · ring = distance, size = volume',
    );
    expect([...container.querySelectorAll('circle[data-code]')].map((c) => c.getAttribute('data-code'))).toEqual([
      'US',
      'JP',
    ]);
    expect(rows().map((r) => r.dataset.code)).toEqual(['US', 'DE', 'JP']);
    // the home row is not wider than the track
    expect((rows()[1]!.querySelector('[data-bar]') as HTMLElement).style.width).toBe('45%');
    expect(screen.getAllByText('DE').length).toBeGreaterThan(0);
  });

  it('selects from a row or a dot, shows the card, dims the rest, and clears by a second click or ×', () => {
    const { container } = render(<OrbitLens data={world} accent="#7cc4ff" />);
    fireEvent.click(rows()[0]!);
    expect(within(card()!).getByText('United States')).toBeTruthy();
    expect(card()!.textContent).toContain('Volume2 MB');
    expect(card()!.textContent).toContain('Hosts7');
    expect(card()!.textContent).toMatch(/Distance\d+\.\dk km/);
    expect(rows().map((r) => r.style.opacity)).toEqual(['1', '0.42', '0.42']);
    fireEvent.click(rows()[0]!);
    expect(card()).toBeNull();

    fireEvent.click(container.querySelector('circle[data-code="JP"]')!);
    expect(within(card()!).getByText('Japan')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear selection' }));
    expect(card()).toBeNull();

    // home rows can be selected from the list
    fireEvent.click(rows()[1]!);
    expect(card()!.textContent).toContain('Distance0 km');
  });

  it('keeps the selection across refreshes; a country that leaves the data leaves no card but keeps the rest dimmed', () => {
    const { rerender } = render(<OrbitLens data={world} accent="#7cc4ff" />);
    fireEvent.click(rows()[2]!);
    rerender(<OrbitLens data={{ ...world, countries: [...world.countries] }} accent="#7cc4ff" />);
    expect(within(card()!).getByText('Japan')).toBeTruthy();
    rerender(<OrbitLens data={{ ...world, countries: world.countries.slice(0, 2) }} accent="#7cc4ff" />);
    expect(card()).toBeNull();
    expect(rows().map((r) => r.style.opacity)).toEqual(['0.42', '0.42']);
  });

  it('shows service names as text', () => {
    render(
      <OrbitLens
        data={{ countries: [country('ZZ', '<img src=x onerror=alert(1)>', 10, 10, 5)], home: null }}
        accent="#7cc4ff"
      />,
    );
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
  });
});
