export { InfoRow, SubnetCalculator } from './SubnetCalculator';
export { cardText, subnetCard, type CardRow, type CardSection } from './subnetCard';
