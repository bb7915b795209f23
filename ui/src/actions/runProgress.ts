// How far a run over many projects (a scan pass, a publish pass) has come, shown beside the
// project it works on and said aloud at a pace a listener can follow.

export interface RunProgress {
  /// The project worked on now, counted from 1.
  position: number;
  total: number;
}

export const progressText = ({ position, total }: RunProgress): string => `${position} of ${total}`;

/// The number of parts of a run, each end of which is said aloud.
const SPOKEN_STEPS = 10;

/// Whether reaching `position` is said aloud: the first and the last project, and the first one
/// past each tenth of the run, so a run of a thousand speaks eleven times and one of ten each time.
export function isSpoken({ position, total }: RunProgress): boolean {
  if (position <= 1 || position >= total) return true;
  return Math.floor((position * SPOKEN_STEPS) / total) > Math.floor(((position - 1) * SPOKEN_STEPS) / total);
}
