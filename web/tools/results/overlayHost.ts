// Where the tool panels put their sheets and dialogs: an element over the visible part of the
// panel area, which does not scroll with the panel, so an overlay stays in view.
import { createContext } from 'react';

export const OverlayHost = createContext<HTMLElement | null>(null);
